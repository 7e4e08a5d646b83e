import { beforeEach, describe, expect, test, vi } from 'vitest';

const calls = vi.hoisted(() => [] as [string, unknown][]);
const command = vi.hoisted(() => vi.fn());
vi.mock('../lib/ipc', () => ({ inApp: true, callCommand: command }));
const { AlignmentCancelled, REPLY_MISMATCH, embedForSearch, embedTexts } = await import('./queue');

// The fake service answers each text with [its length, its first character's code].
beforeEach(() => {
  calls.length = 0;
  command.mockReset();
  command.mockImplementation(async (name: string, args: { texts?: string[] } = {}) => {
    calls.push([name, args.texts]);
    if (name === 'embed_release') return null;
    return args.texts!.flatMap((t) => [t.length, t.charCodeAt(0)]);
  });
});

describe('embedTexts', () => {
  test('batches of four, shortest first; vectors come back in input order', async () => {
    const texts = ['ccc', 'a', 'eeeee', 'bb', 'dddd'];
    const progress: number[] = [];
    const vectors = await embedTexts(texts, (n) => progress.push(n), () => false);
    expect(calls).toEqual([['embed_texts', ['a', 'bb', 'ccc', 'dddd']], ['embed_texts', ['eeeee']]]);
    expect(vectors.map((v) => Array.from(v))).toEqual(texts.map((t) => [t.length, t.charCodeAt(0)]));
    expect(progress).toEqual([4, 1]);
    expect(await embedTexts([], () => {}, () => false)).toEqual([]);
  });

  test('a text is cut to 600 code units, never leaving half of a pair', async () => {
    const text = 'x'.repeat(599) + '😀' + 'y'.repeat(99);
    await embedTexts([text], () => {}, () => false);
    expect((calls[0][1] as string[])[0]).toBe('x'.repeat(599));
  });

  test.each([
    ['a\uD800b', 'a\uFFFDb'], ['\uDC00x', '\uFFFDx'], ['x\uDBFFy', 'x\uFFFDy'], ['\uDE00\uD83Dz', '\uFFFD\uFFFDz'],
    ['\uD83D\uDE00', '\uD83D\uDE00'], ['\uD83D\uD83D\uDE00', '\uFFFD\uD83D\uDE00'], ['春天', '春天'],
  ])('a lone surrogate is sent as U+FFFD: %j → %j', async (text, sent) => {
    await embedTexts([text], () => {}, () => false);
    expect((calls[0][1] as string[])[0]).toBe(sent);
  });

  test('a reply that does not split evenly is an error, not vectors for the wrong texts', async () => {
    command.mockResolvedValueOnce([1, 2, 3]);
    await expect(embedTexts(['a', 'b'], () => {}, () => false)).rejects.toThrow(REPLY_MISMATCH);
    command.mockResolvedValueOnce([]);
    await expect(embedTexts(['a'], () => {}, () => false)).rejects.toThrow(REPLY_MISMATCH);
  });
});

describe('the embedding queue', () => {
  test('a stop between batches cancels the job, and the model is still released', async () => {
    let batches = 0;
    // Asked at the job's start, before the first batch and before the second: true the third time.
    const search = embedForSearch!(['a', 'b', 'c', 'd', 'e'], () => batches++ >= 2);
    await expect(search).rejects.toBeInstanceOf(AlignmentCancelled);
    await vi.waitFor(() => expect(calls.at(-1)).toEqual(['embed_release', undefined]));
    expect(calls.filter(([n]) => n === 'embed_texts')).toHaveLength(1);
  });

  test('two jobs run one after the other, each followed by its release; a failure blocks nothing', async () => {
    command.mockImplementationOnce(async (name: string) => {
      calls.push([name, 'failing']);
      throw '对齐模型打不开：没有这个文件';
    });
    const first = embedForSearch!(['one']);
    const second = embedForSearch!(['two']);
    await expect(first).rejects.toBe('对齐模型打不开：没有这个文件');
    await second;
    await vi.waitFor(() => expect(calls.length).toBe(4));
    expect(calls.map(([n]) => n)).toEqual(['embed_texts', 'embed_release', 'embed_texts', 'embed_release']);
  });
});
