import { describe, expect, it } from 'vitest';
import type { BookRecord, TextCompanion } from '../../library/records';
import { hintLines, linkAt, pinAt, rescaled, unlink } from './linking';

const bookNamed = (title: string) => ({ id: title, title }) as BookRecord;
const companion = (over: Partial<TextCompanion> = {}): TextCompanion => ({
  book: bookNamed('乙'),
  start: { progress: 0 },
  anchors: [],
  auto: false,
  linked: false,
  ...over,
});

describe('linking two panes', () => {
  // Automatic anchors predicting 10,000 -> 10,000 (ratio 1 around there).
  const auto = companion({ anchors: [[0, 0], [20000, 20000]], auto: true, pins: [[0, 0]], gaps: [[1], [2]], aligned: 2, pending: 'align', progress: 0.3 });

  it.each([
    ['1,501 characters off the automatic anchors: one manual anchor, pins and gaps dropped', auto, 11501, { anchors: [[10000, 11501]], auto: false, pins: undefined, gaps: undefined }],
    ['exactly 1,500 off: the anchor is inserted, the rest stays', auto, 11500, { anchors: [[0, 0], [10000, 11500], [20000, 20000]], auto: true, pins: [[0, 0]], gaps: [[1], [2]] }],
    ['far off but manual anchors: only inserted', { ...auto, auto: false }, 15000, { anchors: [[0, 0], [10000, 15000], [20000, 20000]], auto: false, pins: [[0, 0]] }],
    ['an anchor within 2,000 characters is replaced', companion({ anchors: [[9000, 9000], [30000, 30000]] }), 10000, { anchors: [[10000, 10000], [30000, 30000]] }],
  ])('%s', (_name, k, c, expected) => {
    const next = linkAt(k, 10000, c, 1);
    expect(next).toMatchObject({ ...Object.fromEntries(Object.entries(expected).filter(([, v]) => v !== undefined)), linked: true });
    for (const [key, value] of Object.entries(expected)) if (value === undefined) expect(next).not.toHaveProperty(key);
    expect(next).not.toHaveProperty('aligned');
    expect(next).not.toHaveProperty('pending');
    expect(next).not.toHaveProperty('progress');
  });

  it('unlinking keeps the anchors and clears the count and progress', () => {
    const next = unlink({ ...auto, linked: true });
    expect(next).toMatchObject({ linked: false, anchors: auto.anchors, pins: auto.pins, gaps: auto.gaps, auto: true });
    expect(next).not.toHaveProperty('aligned');
    expect(next).not.toHaveProperty('progress');
  });

  it('a pin clears anchors sharing a coordinate or crossing it and keeps the others', () => {
    const k = companion({ anchors: [[100, 100], [500, 300], [400, 900], [2000, 2000]], auto: true, pins: [[100, 100]], pending: 'align', aligned: 4 });
    const next = pinAt(k, [500, 600]);
    expect(next.anchors).toEqual([[100, 100], [500, 600], [2000, 2000]]);
    expect(next.pins).toEqual([[100, 100], [500, 600]]);
    expect(next).toMatchObject({ auto: false, linked: true });
    expect(next).not.toHaveProperty('pending');
    expect(next).not.toHaveProperty('aligned');
  });
});

describe('a pane ready with changed counts', () => {
  it.each([
    ['rescaled to the new counts, gaps dropped', companion({ anchors: [[100, 200]], pins: [[50, 60]], gaps: [[1], [1]], chars: [1000, 2000] }), { anchors: [[200, 100]], pins: [[100, 30]], pending: undefined }],
    ['automatic anchors waiting to be restored are redone', companion({ anchors: [[100, 200]], auto: true, pending: 'sync', chars: [1000, 2000] }), { anchors: [[200, 100]], pending: 'align' }],
    ['manual anchors waiting to be restored stay', companion({ anchors: [[100, 200]], pending: 'sync', chars: [1000, 2000] }), { pending: 'sync' }],
    ['without stored counts nothing is rescaled', companion({ anchors: [[100, 200]], gaps: [[1], [1]] }), { anchors: [[100, 200]] }],
  ])('%s', (_name, k, expected) => {
    const next = rescaled(k, 2000, 1000);
    expect(next).toMatchObject(Object.fromEntries(Object.entries(expected).filter(([, v]) => v !== undefined)));
    expect(next).not.toHaveProperty('gaps');
    if ('pending' in expected && expected.pending === undefined) expect(next).not.toHaveProperty('pending');
  });
});

describe('hint lines', () => {
  const TAIL = '和主书各自滚到同一句话，再点它下方的“同步”，它就会跟着主书一起滚动。 读着读着错开了，就点“同步”放开、重新对好再点一次，对过的地方会被记住。';
  const a = (over: Partial<TextCompanion>) => companion({ book: bookNamed('甲'), ...over });
  const b = (over: Partial<TextCompanion>) => companion({ book: bookNamed('乙'), ...over });

  it.each<[string, TextCompanion[], boolean, string[]]>([
    ['pin mode over a linked pair', [a({ linked: true })], true, ['在两边各点一段意思相同的话，就钉成一处对应。可以钉很多处；钉完再点一次“钉对应点”退出。']],
    ['a running alignment, rounded', [a({ progress: 0.456, linked: true }), b({ progress: 0.9, linked: true })], false, ['正在按意思对照《甲》、《乙》和主书（在这台电脑上算，书不会传出去）… 46%']],
    ['the AI reading the contents', [a({ pending: 'ai', failure: 'x' })], false, ['正在请 AI 对照《甲》和主书的章节标题，几秒钟就好。等不及也可以自己对。']],
    ['a failed semantic alignment, one companion', [a({ failure: '没有算好的向量' })], false, [`按意思对齐没做成：没有算好的向量。《甲》的章节标题和主书对不上，没能自动对齐。把这一本${TAIL}`]],
    ['an AI error', [a({ failure: 'f', aligned: 0, trouble: 'AI 迟迟没有回答' })], false, [`没能请 AI 对齐《甲》：AI 迟迟没有回答。把这一本${TAIL}`]],
    ['idle companions, two open: their titles', [a({}), b({ aligned: 0 }), companion({ book: bookNamed('丙'), linked: true })], false, [`《乙》的章节标题和主书对不上，没能自动对齐。把《甲》、《乙》${TAIL}`]],
    ['linked after an automatic alignment', [a({ linked: true, aligned: 12 })], false, ['已经自动对齐，几本会一起滚动。点一段可以看另一本对应哪里；灰色的是另一本里没有的内容。哪里错开了，就用“钉对应点”在两边各点一段。']],
    ['linked by hand: nothing', [a({ linked: true })], false, []],
  ])('%s', (_name, companions, pinMode, expected) => {
    expect(hintLines(companions, pinMode)).toEqual(expected);
  });
});
