import { describe, expect, it, vi } from 'vitest';
import type { TranslationRecord } from '../../library/records';

vi.mock('../gateway', () => ({ prepareImage: async (blob: Blob) => `jpeg:${await blob.text()}` }));
const { comicMaterial } = await import('./comicMaterial');

const blob = (name: string) => new Blob([name]);
const record = (bubbles: Partial<TranslationRecord['bubbles'][number]>[]): TranslationRecord =>
  ({ version: 4, bubbles, terms: [], summary: '' }) as TranslationRecord;

describe('comicMaterial', () => {
  it('labels a spread and the companions in order, with the recognised text of translated pages', async () => {
    const material = await comicMaterial({
      title: '海',
      parsed: true,
      rtl: true,
      pages: [4, 5],
      pageBlob: async (p) => blob(`main${p}`),
      translations: new Map([
        [4, record([{ speaker: '阿海', original: 'おはよう', translation: '早上好' }, { original: 'ドン', translation: '咚' }])],
        [5, record([])],
      ]),
      companions: [
        { title: 'Sea', image: Promise.resolve(blob('sea')), page: 7 },
        { title: 'Mer', image: undefined, page: undefined },
      ],
    });
    expect(material.images).toEqual(['jpeg:main4', 'jpeg:main5', 'jpeg:sea']);
    expect(material.text).toBe(
      "Comic pages now on the reader's screen, attached as images in this order (panels read right to left):\n" +
        '1. "海" (main book), page 5\n2. "海" (main book), page 6\n3. "Sea", page 8\n\n' +
        'Text the app already recognised on page 5 of "海" (reading order; its machine translation in parentheses):\n' +
        '- 阿海: おはよう (早上好)\n- ドン (咚)',
    );
  });

  it('without companions the labels carry no suffix; an unparsed book gives no pages', async () => {
    const view = { title: '海', rtl: false, pages: [0], pageBlob: async () => blob('p'), translations: new Map(), companions: [] };
    expect((await comicMaterial({ ...view, parsed: true })).text).toMatch(/\(panels read left to right\):\n1\. "海", page 1$/);
    expect(await comicMaterial({ ...view, parsed: false })).toEqual({
      text: "Comic pages now on the reader's screen, attached as images in this order (panels read left to right):\n",
      images: [],
    });
  });

  it('a page that cannot be read fails the whole material', async () => {
    const view = { title: '海', parsed: true, rtl: false, pages: [0], translations: new Map(), companions: [] };
    await expect(comicMaterial({ ...view, pageBlob: () => Promise.reject(new Error('没有第 1 页')) })).rejects.toThrow('没有第 1 页');
  });
});
