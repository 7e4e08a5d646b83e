// The one reader of a model's reply: finds the JSON object, picks the coordinate base, turns marks
// into the detector's boxes and free boxes into per mille, and builds the page's record. Lenient
// where a stray value can be repaired or left out (a kind, a box, a term); a text or summary of
// the wrong type, or an element that is no object, fails: stored, it would show as
// "[object Object]" or as nothing.
import {
  TRANSLATION_RECORD_VERSION,
  type Box,
  type GlossaryTerm,
  type TranslationEntry,
  type TranslationKind,
  type TranslationRecord,
} from '../../library/records';
import type { Mark } from '../detect/regions';
import { bubbleKinds } from './prompt';
import { MAX_ANSWER, MAX_JSON_DEPTH, nestsDeeperThan, tooLarge } from '../limits';

export const NO_JSON = '模型没有返回 JSON';
export const BAD_JSON = '模型返回的 JSON 无法解析';
export const NO_BUBBLES = '模型返回的结构缺少 bubbles';
export const TOO_DEEP = `模型返回的 JSON 嵌套太深（超过 ${MAX_JSON_DEPTH} 层）`;
/** The failure of a reply member of the wrong type; `what` names it. */
export const badStructure = (what: string) => `模型返回的结构不对：${what}`;

const MIN_SIDE = 5;
const ASPECT_TOLERANCE = 0.05;

/** A value as an integer 0..1000: not a number counts as 0, halves round up. */
export function perMille(value: unknown): number {
  const n = Number(value);
  if (Number.isNaN(n)) return 0;
  return Math.min(1000, Math.max(0, Math.round(n)));
}

const missing = (value: unknown) => value === undefined || value === null;
const asText = (value: unknown): string => (missing(value) ? '' : String(value));

/** A text member: missing or null is the empty text, a string itself, anything else a failure. */
function textOf(value: unknown, what: string): string {
  if (missing(value)) return '';
  if (typeof value !== 'string') throw new Error(badStructure(`${what} 不是文字`));
  return value;
}
const asNumber = (value: unknown): number => (value === undefined || value === null ? Number.NaN : Number(value));

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The size the reply's coordinates refer to: its own when it is per mille or fits the sent image. */
function coordinateBase(reply: Record<string, unknown>, sent: { width: number; height: number }) {
  const size = isObject(reply.image_size) ? reply.image_size : {};
  const width = asNumber(size.width);
  const height = asNumber(size.height);
  if (width === 1000 && height === 1000) return { width, height };
  if (width > 0 && height > 0 && Math.abs(width / height / (sent.width / sent.height) - 1) < ASPECT_TOLERANCE) {
    return { width, height };
  }
  return sent;
}

const copyBox = <T extends Box | null>(box: T): T => (box ? ([...box] as T) : box);

function freeBox(value: unknown, base: { width: number; height: number }): Box | null {
  let corners: unknown[];
  if (Array.isArray(value)) corners = value.slice(0, 4);
  else if (isObject(value)) corners = [value.x1, value.y1, value.x2, value.y2];
  else return null;
  const x = (v: unknown) => perMille((Number(v) / base.width) * 1000);
  const y = (v: unknown) => perMille((Number(v) / base.height) * 1000);
  const [ax, ay, bx, by] = [x(corners[0]), y(corners[1]), x(corners[2]), y(corners[3])];
  const box: Box = [Math.min(ax, bx), Math.min(ay, by), Math.max(ax, bx), Math.max(ay, by)];
  return box[2] - box[0] < MIN_SIDE || box[3] - box[1] < MIN_SIDE ? null : box;
}

function readTerms(value: unknown): GlossaryTerm[] {
  if (!Array.isArray(value)) return [];
  const terms: GlossaryTerm[] = [];
  for (const item of value) {
    if (!isObject(item)) continue;
    const { source, target, note } = item;
    // A term whose texts are not texts is as unusable as one without them.
    if (typeof source !== 'string' || typeof target !== 'string' || !(missing(note) || typeof note === 'string')) continue;
    if (source && target) terms.push({ source, target, note: asText(note) });
  }
  return terms;
}

export function parseTranslationReply(
  text: string,
  size: { width: number; height: number },
  marks: readonly Mark[],
): TranslationRecord {
  if (text.length > MAX_ANSWER) throw tooLarge(MAX_ANSWER);
  const start = text.indexOf('{');
  const end = text.lastIndexOf('}');
  if (start < 0 || end <= start) throw new Error(NO_JSON);
  const json = text.slice(start, end + 1);
  if (nestsDeeperThan(json, MAX_JSON_DEPTH)) throw new Error(TOO_DEEP);
  let reply: unknown;
  try {
    reply = JSON.parse(json);
  } catch {
    throw new Error(BAD_JSON);
  }
  if (!isObject(reply) || !Array.isArray(reply.bubbles)) throw new Error(NO_BUBBLES);
  const summary = textOf(reply.summary, 'summary');

  const base = coordinateBase(reply, size);
  const entries: TranslationEntry[] = [];
  const byMark = new Map<number, TranslationEntry>();
  for (const [index, item] of reply.bubbles.entries()) {
    const where = `bubbles 的第 ${index + 1} 项`;
    if (!isObject(item)) throw new Error(badStructure(`${where}不是对象`));
    const element = item;
    const kind = bubbleKinds.includes(element.kind as TranslationKind) ? (element.kind as TranslationKind) : 'dialogue';
    const texts = {
      kind,
      speaker: textOf(element.speaker, `${where}的 speaker`),
      original: textOf(element.original, `${where}的 original`),
      translation: textOf(element.translation, `${where}的 translation`),
    };
    const mark = Number(element.mark);
    if (Number.isInteger(mark) && mark >= 1 && mark <= marks.length) {
      const earlier = byMark.get(mark);
      if (earlier) {
        earlier.original += texts.original;
        earlier.translation += texts.translation;
      } else {
        const entry: TranslationEntry = { box: copyBox(marks[mark - 1].box), bubble: copyBox(marks[mark - 1].bubble), ...texts };
        byMark.set(mark, entry);
        entries.push(entry);
      }
      continue;
    }
    const box = freeBox(element.box, base);
    if (box) entries.push({ box, bubble: null, ...texts });
  }
  return {
    version: TRANSLATION_RECORD_VERSION,
    bubbles: entries,
    terms: readTerms(reply.terms),
    summary,
  };
}
