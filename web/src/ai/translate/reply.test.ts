import { describe, expect, test } from 'vitest';
import type { Mark } from '../detect/regions';
import { parseTranslationReply, perMille } from './reply';

const sent = { width: 1568, height: 1100 };
const marks: Mark[] = [1, 2, 3, 4, 5].map((n) => ({ box: [n * 100, 0, n * 100 + 50, 50], bubble: n === 3 ? [290, 0, 360, 60] : null }));
const entry = (over: Record<string, unknown>) => ({ mark: 0, box: { x1: 0, y1: 0, x2: 784, y2: 550 }, kind: 'dialogue', speaker: '', original: '原', translation: '译', ...over });
const reply = (bubbles: unknown[], over: Record<string, unknown> = {}) =>
  JSON.stringify({ image_size: { width: 1568, height: 1100 }, bubbles, terms: [], summary: '', ...over });
const parse = (text: string) => parseTranslationReply(text, sent, marks);

describe('parsing a reply', () => {
  test.each<[string, string, string]>([
    ['no object at all', '我看不清这一页。', '模型没有返回 JSON'],
    ['a closing brace before the opening one', '} nothing {', '模型没有返回 JSON'],
    ['two objects one after the other', `${reply([])}\n${reply([])}`, '模型返回的 JSON 无法解析'],
    ['no bubbles array', '{"bubbles": {}}', '模型返回的结构缺少 bubbles'],
    ['a summary that is an object', reply([], { summary: {} }), '模型返回的结构不对：summary 不是文字'],
    ['a summary that is a number', reply([], { summary: 3 }), '模型返回的结构不对：summary 不是文字'],
    ['an element that is a text', reply([entry({}), '第二句']), '模型返回的结构不对：bubbles 的第 2 项不是对象'],
    ['an element that is a list', reply([[entry({})]]), '模型返回的结构不对：bubbles 的第 1 项不是对象'],
    ['a translation that is an object', reply([entry({ translation: { text: '译' } })]), '模型返回的结构不对：bubbles 的第 1 项的 translation 不是文字'],
    ['an original that is a list', reply([entry({ original: ['原'] })]), '模型返回的结构不对：bubbles 的第 1 项的 original 不是文字'],
    ['a speaker that is true', reply([entry({ speaker: true })]), '模型返回的结构不对：bubbles 的第 1 项的 speaker 不是文字'],
    ['bubbles nested 100,000 deep', `{"bubbles":[${'['.repeat(100_000)}${']'.repeat(100_000)}]}`, '模型返回的 JSON 嵌套太深（超过 32 层）'],
    ['a reply nested 1,000,000 deep', `${'{"a":'.repeat(1_000_000)}1${'}'.repeat(1_000_000)}`, '模型返回的 JSON 嵌套太深（超过 32 层）'],
    ['a reply over 16 MB', `{"bubbles":[],"summary":"${'x'.repeat(16 << 20)}"}`, 'AI 的回答太大（超过 16 MB），已停止'],
  ])('%s fails', (_name, text, message) => {
    expect(() => parse(text)).toThrow(message);
  });

  test.each<[string, string, unknown]>([
    ['prose and a code fence around the object', `这是结果：\n\`\`\`json\n${reply([entry({})])}\n\`\`\``, [[0, 0, 500, 500]]],
    ['image_size 1000 × 1000 is per mille', reply([entry({ box: { x1: 500, y1: 0, x2: 1000, y2: 500 } })], { image_size: { width: 1000, height: 1000 } }), [[500, 0, 1000, 500]]],
    ['image_size of the same aspect scales from its size', reply([entry({ box: { x1: 392, y1: 0, x2: 784, y2: 275 } })], { image_size: { width: 784, height: 550 } }), [[500, 0, 1000, 500]]],
    ['image_size of another aspect is ignored', reply([entry({ box: { x1: 784, y1: 0, x2: 1568, y2: 550 } })], { image_size: { width: 1000, height: 800 } }), [[500, 0, 1000, 500]]],
    ['mark 7 of five marks uses its own box', reply([entry({ mark: 7 })]), [[0, 0, 500, 500]]],
    ['an array box with x1 > x2 is put in order', reply([entry({ box: [784, 0, 0, 550] })]), [[0, 0, 500, 500]]],
    ['a box 4 per mille high is dropped, 5 survives', reply([entry({ box: { x1: 0, y1: 0, x2: 784, y2: 4.4 } }), entry({ box: { x1: 0, y1: 0, x2: 784, y2: 5.5 } })]), [[0, 0, 500, 5]]],
  ])('%s', (_name, text, boxes) => {
    expect(parse(text).bubbles.map((b) => b.box)).toEqual(boxes);
  });

  test('two elements with mark 3 give one entry with the mark\'s boxes and the texts joined', () => {
    const record = parse(reply([entry({ mark: 3, kind: 'thought', speaker: '甲', original: 'あ', translation: '啊' }), entry({ mark: 3, kind: 'sfx', speaker: '乙', original: 'い', translation: '咦' })]));
    expect(record.bubbles).toEqual([{ box: [300, 0, 350, 50], bubble: [290, 0, 360, 60], kind: 'thought', speaker: '甲', original: 'あい', translation: '啊咦' }]);
  });

  test('kinds, missing texts and terms are repaired, and the record is version 4', () => {
    const record = parse(
      reply([{ mark: 1, kind: 'SFX', speaker: null }, entry({ mark: 2, kind: 'sign' })], {
        terms: [{ source: '灰崎', target: '灰崎', note: '主角' }, { source: '夜行', target: '' }, { source: '列车', target: 'train' }, 'x'],
        summary: undefined,
      }),
    );
    expect(record).toEqual({
      version: 4,
      bubbles: [
        { box: [100, 0, 150, 50], bubble: null, kind: 'dialogue', speaker: '', original: '', translation: '' },
        { box: [200, 0, 250, 50], bubble: null, kind: 'sign', speaker: '', original: '原', translation: '译' },
      ],
      terms: [{ source: '灰崎', target: '灰崎', note: '主角' }, { source: '列车', target: 'train', note: '' }],
      summary: '',
    });
  });

  test('braces and brackets inside texts do not count as nesting', () => {
    const deepText = `${'{['.repeat(50)}`;
    const record = parse(reply([entry({ original: deepText, translation: '"\\' })], { summary: ']]}}' }));
    expect([record.bubbles[0].original, record.bubbles[0].translation, record.summary]).toEqual([deepText, '"\\', ']]}}']);
  });

  test('terms whose texts are not texts are left out', () => {
    const terms = [{ source: {}, target: 'x' }, { source: 'a', target: ['b'] }, { source: 'c', target: 'd', note: 1 }, { source: 'e', target: 'f', note: null }];
    expect(parse(reply([], { terms })).terms).toEqual([{ source: 'e', target: 'f', note: '' }]);
  });

  test('an empty bubbles array is a record without entries', () => {
    expect(parse(reply([], { summary: '空镜头。' }))).toEqual({ version: 4, bubbles: [], terms: [], summary: '空镜头。' });
  });
});

test.each<[unknown, number]>([
  [499.5, 500],
  [-3, 0],
  [1000.4, 1000],
  [2000, 1000],
  ['12', 12],
  ['x', 0],
  [undefined, 0],
])('perMille(%j) = %i', (value, expected) => {
  expect(perMille(value)).toBe(expected);
});
