import 'fake-indexeddb/auto';
import { beforeEach, describe, expect, test, vi } from 'vitest';

// The fake service answers each text with [its length, its first character's code, model]; the
// model number stands for the model the app has, so a swap changes every vector, the probe's too.
const sent = vi.hoisted(() => [] as string[]);
const model = vi.hoisted(() => ({ n: 1 }));
vi.mock('../lib/ipc', () => ({
  inApp: true,
  callCommand: vi.fn(async (name: string, args: { texts?: string[] } = {}) => {
    if (name === 'embed_release') return null;
    sent.push(...args.texts!);
    return args.texts!.flatMap((t) => [t.length, t.charCodeAt(0), model.n]);
  }),
}));
const { AlignmentCancelled, embedForSearch, enqueueEmbeddingJob, embedBookTexts } = await import('./queue');
const { deleteBookVectors } = await import('../library/vectorStore');

const paragraphs = ['甲乙丙', 'one', 'two', 'three', 'one', 'four', 'five'];
const bookTexts = () => sent.filter((t) => paragraphs.includes(t) || t.startsWith('new'));

beforeEach(async () => {
  sent.length = 0;
  model.n = 1;
  await deleteBookVectors('b1');
});

describe('stored sentence vectors of a book', () => {
  test('a second search of the same book embeds only the question; the vectors are the same', async () => {
    const progress: [number, number][] = [];
    const first = await embedForSearch!(['q1', ...paragraphs], () => false, {
      id: 'b1',
      onProgress: (done, total) => progress.push([done, total]),
    });
    // 'one' twice in the book is embedded once.
    expect(bookTexts()).toHaveLength(6);
    expect(progress[0]).toEqual([0, 7]);
    expect(progress.at(-1)).toEqual([7, 7]);
    sent.length = 0;
    const second = await embedForSearch!(['q2', ...paragraphs], () => false, { id: 'b1' });
    expect(bookTexts()).toEqual([]);
    expect(sent).toContain('q2');
    expect(second.slice(1).map((v) => Array.from(v))).toEqual(first.slice(1).map((v) => Array.from(v)));
  });

  test('vectors made by another model are not reused', async () => {
    await embedForSearch!(['q', ...paragraphs], () => false, { id: 'b1' });
    model.n = 2;
    sent.length = 0;
    const again = await embedForSearch!(['q', ...paragraphs], () => false, { id: 'b1' });
    expect(bookTexts()).toHaveLength(6);
    expect(again.every((v) => v[2] === 2)).toBe(true);
  });

  test('what was embedded before a stop is kept, and only the rest is embedded next time', async () => {
    let asked = 0;
    // The probe and the first batch of four go through; the stop comes before the second batch.
    const stopped = enqueueEmbeddingJob(() => embedBookTexts('b1', paragraphs, () => {}, () => ++asked > 2));
    await expect(stopped).rejects.toBeInstanceOf(AlignmentCancelled);
    expect(bookTexts()).toHaveLength(4);
    sent.length = 0;
    const vectors = await enqueueEmbeddingJob(() => embedBookTexts('b1', [...paragraphs, 'new'], () => {}, () => false));
    expect(bookTexts()).toHaveLength(3);
    expect(vectors.map((v) => v[0])).toEqual([...paragraphs, 'new'].map((t) => t.length));
  });

  test('a deleted book leaves no vectors behind', async () => {
    await embedForSearch!(['q', ...paragraphs], () => false, { id: 'b1' });
    await deleteBookVectors('b1');
    sent.length = 0;
    await embedForSearch!(['q', ...paragraphs], () => false, { id: 'b1' });
    expect(bookTexts()).toHaveLength(6);
  });
});
