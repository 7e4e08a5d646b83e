import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, test } from 'vitest';
import type { Mark } from '../detect/regions';
import {
  bubbleKinds,
  formatAppendix,
  requestImages,
  translationSchema,
  translationSystemPrompt,
  translationUserMessage,
} from './prompt';
import type { PageTranslationRequest } from './request';

const mark: Mark = { box: [10, 10, 100, 100], bubble: null };

function request(over: Partial<PageTranslationRequest> = {}, context: Partial<PageTranslationRequest['context']> = {}): PageTranslationRequest {
  return {
    imageBase64: 'CLEAN',
    markedImageBase64: null,
    marks: [],
    imageWidth: 1568,
    imageHeight: 1100,
    targetLang: '简体中文',
    translateSfx: false,
    ...over,
    context: { title: '夜行列车', rtl: true, pageNumber: 1, pageCount: 24, glossary: [], earlier: [], recent: [], ...context },
  };
}

const golden = (name: string, text: string) => {
  const path = join(dirname(fileURLToPath(import.meta.url)), 'goldens', name);
  if (process.env.KQ_WRITE_GOLDENS) writeFileSync(path, text);
  expect(text).toBe(readFileSync(path, 'utf8'));
};

describe('the system prompt', () => {
  test('with twelve marks, right to left, sound words translated', () => {
    golden('system-marks.txt', translationSystemPrompt(request({ marks: Array(12).fill(mark), markedImageBase64: 'MARKED', translateSfx: true })));
  });

  test('without marks, left to right, sound words left out, with the format appendix', () => {
    golden(
      'system-plain-format.txt',
      translationSystemPrompt(request({ targetLang: 'English' }, { rtl: false }), { describeFormat: true }),
    );
  });

  test('ends with the closing sentence exactly when the format is not described', () => {
    const r = request();
    expect(translationSystemPrompt(r).endsWith('只输出符合约定结构的 JSON。')).toBe(true);
    expect(translationSystemPrompt(r, { describeFormat: true })).toBe(translationSystemPrompt(r) + formatAppendix);
    expect(formatAppendix.startsWith('\n\n## 输出格式\n')).toBe(true);
  });

  test('a book read left to right says so in three places of the reading order', () => {
    const prompt = translationSystemPrompt(request({}, { rtl: false }));
    expect(prompt.match(/从左到右/g)).toHaveLength(4); // three for the book, one for horizontal text
  });
});

describe('the user message', () => {
  test('with glossary, earlier summaries and recent dialogue', () => {
    golden(
      'user-context.txt',
      translationUserMessage(
        request({}, {
          pageNumber: 7,
          glossary: [
            { source: '灰崎', target: '灰崎', note: '主角' },
            { source: '夜行', target: 'Night Train', note: '' },
          ],
          earlier: [{ page: 2, summary: '列车出发。' }],
          recent: [
            { page: 5, bubbles: [] },
            {
              page: 6,
              bubbles: [
                { box: [0, 0, 10, 10], bubble: null, kind: 'dialogue', speaker: '灰崎', original: '行くぞ', translation: '走吧' },
                { box: [0, 0, 10, 10], bubble: null, kind: 'sfx', speaker: '', original: 'ゴゴゴ', translation: '轰轰轰' },
              ],
            },
          ],
        }),
      ),
    );
  });

  test('the first page has no context blocks; recent pages without entries add nothing', () => {
    expect(translationUserMessage(request())).toBe(
      '作品：《夜行列车》，本页是第 1 页（共 24 页）。\n\n这是目前翻译的第一页，没有前情可参考。\n\n请处理附上的这一页。',
    );
    expect(translationUserMessage(request({}, { recent: [{ page: 1, bubbles: [] }] }))).toBe(
      '作品：《夜行列车》，本页是第 1 页（共 24 页）。\n\n请处理附上的这一页。',
    );
  });
});

describe('images and schema', () => {
  test('the clean page first, the marked copy only when there is one', () => {
    expect(requestImages(request())).toEqual(['CLEAN']);
    expect(requestImages(request({ markedImageBase64: 'MARKED' }))).toEqual(['CLEAN', 'MARKED']);
  });

  test('every object requires all its properties and allows no others; kinds in order', () => {
    golden('schema.json', JSON.stringify(translationSchema, null, 2) + '\n');
    const objects: Record<string, unknown>[] = [];
    const walk = (node: unknown) => {
      if (!node || typeof node !== 'object') return;
      const o = node as Record<string, unknown>;
      if (o.type === 'object') objects.push(o);
      Object.values(o).forEach(walk);
    };
    walk(translationSchema);
    expect(objects).toHaveLength(5);
    for (const o of objects) {
      expect(o.additionalProperties).toBe(false);
      expect(o.required).toEqual(Object.keys(o.properties as object));
    }
    expect(bubbleKinds).toEqual(['dialogue', 'thought', 'narration', 'sfx', 'sign']);
  });
});
