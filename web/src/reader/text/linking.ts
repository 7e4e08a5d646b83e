// How a companion's alignment state changes when the reader links, pins or a pane becomes ready,
// and the hint lines that tell the reader what is going on. Pure functions on TextCompanion.
import type { Anchor, TextCompanion } from '../../library/records';
import { insertAnchor, mapOffset, scaleAnchors } from './anchors';

/** Automatic anchors predicting a place farther than this from the reader's own are thrown away. */
export const LINK_TOLERANCE = 1500;
export const LINK_WINDOW = 2000;
export const PIN_WINDOW = 0;
/** Alignment progress is shown in steps of at least this much. */
export const PROGRESS_STEP = 0.02;

function without<T extends object, K extends keyof T>(value: T, ...keys: K[]): Omit<T, K> {
  const copy = { ...value };
  for (const k of keys) delete copy[k];
  return copy;
}

/** Linking at main offset m and companion offset c (the companion is not linked yet). */
export function linkAt(k: TextCompanion, m: number, c: number, ratio: number): TextCompanion {
  const predicted = mapOffset(k.anchors, ratio, m);
  const farOff = k.auto && Math.abs(predicted - c) > LINK_TOLERANCE;
  const base = without(k, 'aligned', 'pending', 'progress');
  if (farOff) {
    return { ...without(base, 'pins', 'gaps'), anchors: insertAnchor([], [m, c], LINK_WINDOW), auto: false, linked: true };
  }
  return { ...base, anchors: insertAnchor(k.anchors, [m, c], LINK_WINDOW), linked: true };
}

export function unlink(k: TextCompanion): TextCompanion {
  return { ...without(k, 'aligned', 'progress'), linked: false };
}

/** A pin at two block starts: inserted into the pins and the anchors, linking the companion. */
export function pinAt(k: TextCompanion, pin: Anchor): TextCompanion {
  return {
    ...without(k, 'aligned', 'pending'),
    pins: insertAnchor(k.pins ?? [], pin, PIN_WINDOW),
    anchors: insertAnchor(k.anchors, pin, PIN_WINDOW),
    auto: false,
    linked: true,
  };
}

/** Whether the counts the alignment was made against differ from the panes' counts now. */
export function countsDiffer(k: TextCompanion, mainChars: number, chars: number): boolean {
  return !k.chars || k.chars[0] !== mainChars || k.chars[1] !== chars;
}

/**
 * Anchors and pins of a changed text rescaled to the new counts (when the old counts are known),
 * gaps dropped, and automatic anchors waiting to be restored redone instead.
 */
export function rescaled(k: TextCompanion, mainChars: number, chars: number): TextCompanion {
  let next: TextCompanion = without(k, 'gaps');
  if (k.chars) {
    const mf = mainChars / k.chars[0];
    const of = chars / k.chars[1];
    next = { ...next, anchors: scaleAnchors(k.anchors, mf, of), ...(k.pins ? { pins: scaleAnchors(k.pins, mf, of) } : {}) };
  }
  if (k.auto && k.pending === 'sync') next = { ...next, pending: 'align' };
  return next;
}

const titles = (list: readonly TextCompanion[]) => list.map((k) => `《${k.book.title}》`).join('、');

/** The hint lines between the toolbar and the panes, in order. */
export function hintLines(companions: readonly TextCompanion[], pinMode: boolean): string[] {
  const lines: string[] = [];
  if (pinMode) lines.push('在两边各点一段意思相同的话，就钉成一处对应。可以钉很多处；钉完再点一次“钉对应点”退出。');
  const running = companions.filter((k) => k.progress !== undefined);
  if (running.length) {
    lines.push(
      `正在按意思对照${titles(running)}和主书（在这台电脑上算，书不会传出去）… ${Math.round(running[0].progress! * 100)}%`,
    );
  }
  const asking = companions.filter((k) => k.pending === 'ai');
  if (asking.length) lines.push(`正在请 AI 对照${titles(asking)}和主书的章节标题，几秒钟就好。等不及也可以自己对。`);
  const idle = companions.filter((k) => !k.linked && !k.pending && k.progress === undefined);
  if (idle.length) {
    const failed = companions.filter((k) => (k.aligned === 0 || k.failure) && !k.linked && k.progress === undefined);
    const troubled = failed.filter((k) => k.trouble);
    const plain = failed.filter((k) => !k.trouble);
    const failing = plain.filter((k) => k.failure);
    let text = '';
    if (troubled.length) text += `没能请 AI 对齐${titles(troubled)}：${troubled[0].trouble}。`;
    if (failing.length) text += `按意思对齐没做成：${failing[0].failure}。`;
    if (plain.length) text += `${titles(plain)}的章节标题和主书对不上，没能自动对齐。`;
    text += `把${companions.length > 1 ? titles(idle) : '这一本'}和主书各自滚到同一句话，再点它下方的“同步”，它就会跟着主书一起滚动。 读着读着错开了，就点“同步”放开、重新对好再点一次，对过的地方会被记住。`;
    lines.push(text);
  } else if (companions.some((k) => k.linked && (k.aligned ?? 0) > 0)) {
    lines.push('已经自动对齐，几本会一起滚动。点一段可以看另一本对应哪里；灰色的是另一本里没有的内容。哪里错开了，就用“钉对应点”在两边各点一段。');
  }
  return lines;
}
