// Lays out the translations of one page image: in the overlay worker where the web view can draw
// in workers, else on the page in slices that give the thread back between entries. Results are
// kept for the last pages, so that a page prepared before a turn paints at once.
import type { TranslationEntry } from '../../library/records';
import {
  analysePixels,
  analysisSize,
  entryLayout,
  fallbackLayout,
  type BubbleLayout,
  type DraftLayout,
} from './analysis';
import { DECODE_FAILED, encodePatches, READ_FAILED, type EntryBoxes, type ImageSize, type LayoutReply } from './layoutWork';

export type { ImageSize } from './layoutWork';

export { fallbackLayout, type BubbleLayout } from './analysis';

/** Names of the timings left in the page's performance timeline (read by the benchmarks). */
export const TIMING = { layout: 'kq-overlay-layout', worker: 'kq-overlay-worker', fit: 'kq-overlay-fit' } as const;

// ---- The worker ----

/** A page's layouts with the natural size of its image. */
interface Computed {
  layouts: BubbleLayout[];
  natural: ImageSize;
}

interface Pending {
  resolve: (computed: Computed) => void;
  reject: (error: Error) => void;
  /** The work to do on the page instead when the worker cannot. */
  onPage: () => void;
}

let worker: Worker | null | undefined;
const pending = new Map<number, Pending>();
let nextId = 0;

function giveUpWorker() {
  worker?.terminate();
  worker = null;
  const waiting = [...pending.values()];
  pending.clear();
  for (const p of waiting) p.onPage();
}

function overlayWorker(): Worker | null {
  if (worker !== undefined) return worker;
  worker = null;
  if (typeof Worker !== 'function' || typeof OffscreenCanvas !== 'function' || typeof createImageBitmap !== 'function') {
    return null;
  }
  try {
    worker = new Worker(new URL('./layout.worker.ts', import.meta.url), { type: 'module' });
  } catch {
    return null;
  }
  worker.onmessage = ({ data }: MessageEvent<LayoutReply>) => {
    const p = pending.get(data.id);
    if (!p) return;
    pending.delete(data.id);
    if ('layouts' in data) {
      performance.measure?.(TIMING.worker, { start: performance.now() - data.ms, duration: data.ms, detail: data.phases });
      p.resolve({ layouts: data.layouts, natural: data.natural });
    } else if (data.unsupported) {
      giveUpWorker();
      p.onPage();
    } else p.reject(new Error(data.error));
  };
  worker.onerror = (event) => {
    event.preventDefault();
    giveUpWorker();
  };
  return worker;
}

async function readImage(url: string): Promise<Blob> {
  try {
    const response = await fetch(url);
    if (!response.ok) throw new Error(String(response.status));
    return await response.blob();
  } catch {
    throw new Error(READ_FAILED);
  }
}

// ---- On the page ----

/** Gives the thread back to the page (input, painting) before the next slice. */
const yieldToPage = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
const SLICE_MS = 8;

async function decodeOnPage(url: string): Promise<HTMLImageElement> {
  const img = new Image();
  img.decoding = 'async';
  img.src = url;
  try {
    await img.decode();
  } catch {
    throw new Error(DECODE_FAILED);
  }
  return img;
}

async function layoutOnPage(url: string, entries: EntryBoxes): Promise<Computed> {
  const img = await decodeOnPage(url);
  const { W, H } = analysisSize(img.naturalWidth, img.naturalHeight);
  const canvas = document.createElement('canvas');
  canvas.width = W;
  canvas.height = H;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  if (!context) throw new Error(DECODE_FAILED);
  await yieldToPage();
  context.fillStyle = '#fff';
  context.fillRect(0, 0, W, H);
  context.drawImage(img, 0, 0, W, H);
  const analysis = analysePixels(context.getImageData(0, 0, W, H).data, W, H);
  canvas.width = canvas.height = 0;
  const drafts: DraftLayout[] = [];
  let slice = performance.now();
  for (const entry of entries) {
    if (performance.now() - slice > SLICE_MS) {
      await yieldToPage();
      slice = performance.now();
    }
    drafts.push(entryLayout(analysis, entry));
  }
  await yieldToPage();
  return { layouts: await encodePatches(drafts), natural: { width: img.naturalWidth, height: img.naturalHeight } };
}

/** Does one page's work, in the worker when there is one. */
function compute(url: string, entries: EntryBoxes): Promise<Computed> {
  const boxes = entries.map(({ box, bubble }) => ({ box, bubble }));
  if (!overlayWorker()) return layoutOnPage(url, boxes);
  return new Promise((resolve, reject) => {
    const id = nextId++;
    const onPage = () => layoutOnPage(url, boxes).then(resolve, reject);
    readImage(url).then((image) => {
      const w = worker; // the worker may have been given up meanwhile
      if (!w) return onPage();
      pending.set(id, { resolve, reject, onPage });
      w.postMessage({ id, image, entries: boxes });
    }, reject);
  });
}

// ---- The results of the last pages, and the pages waiting ----

interface Kept {
  url: string;
  entries: readonly TranslationEntry[];
  promise: Promise<BubbleLayout[]>;
  /** Until it starts: whether a page on screen waits for it (else it is prepared ahead). */
  shown: boolean;
  start?: () => void;
  /** Once settled: the layouts, or the failure. */
  settled?: BubbleLayout[] | Error;
  natural?: ImageSize;
}

const KEPT_PAGES = 16;
const kept: Kept[] = [];
/** Pages wait their turn, those on screen first, so the one in view is never behind the others. */
const waiting: Kept[] = [];
let running = false;

function startNext() {
  if (running) return;
  const next = waiting.find((k) => k.shown) ?? waiting[0];
  if (!next) return;
  waiting.splice(waiting.indexOf(next), 1);
  running = true;
  next.start!();
}

function find(url: string, entries: readonly TranslationEntry[]): Kept | undefined {
  return kept.find((k) => k.url === url && k.entries === entries);
}

function keep(image: string, entries: readonly TranslationEntry[], shown: boolean): Kept {
  const found = find(image, entries);
  if (found) {
    kept.splice(kept.indexOf(found), 1);
    kept.push(found);
    found.shown ||= shown;
    return found;
  }
  const item = { url: image, entries, shown } as Kept;
  item.promise = new Promise<BubbleLayout[]>((resolve, reject) => {
    item.start = () => {
      const started = performance.now();
      compute(image, entries)
        .then(
          ({ layouts, natural }) => {
            item.settled = layouts;
            item.natural = natural;
            performance.measure?.(TIMING.layout, { start: started, end: performance.now() });
            resolve(layouts);
          },
          (error: unknown) => {
            item.settled = error instanceof Error ? error : new Error(String(error));
            reject(item.settled);
          },
        )
        .finally(() => {
          running = false;
          startNext();
        });
    };
  });
  item.promise.catch(() => undefined); // a failure is the caller's to handle, or nobody's
  kept.push(item);
  if (kept.length > KEPT_PAGES) {
    // A page prepared ahead that has not started yet is not needed any more.
    const dropped = kept.shift()!;
    const queued = waiting.indexOf(dropped);
    if (queued >= 0 && !dropped.shown) waiting.splice(queued, 1);
  }
  waiting.push(item);
  startNext();
  return item;
}

/**
 * How each entry of the page image at `image` is painted, one layout per entry in their order.
 * Fails when the image cannot be read or decoded ("图片解码失败").
 */
export function layoutTranslations(image: string, entries: readonly TranslationEntry[]): Promise<BubbleLayout[]> {
  return keep(image, entries, true).promise;
}

/** Lays out a page that may be shown soon, after the pages on screen; settles with its layouts. */
export function prepareLayouts(image: string, entries: readonly TranslationEntry[]): Promise<BubbleLayout[]> {
  return keep(image, entries, false).promise;
}

/** The natural size of a page image whose layouts have settled, or nothing. */
export function laidImageSize(image: string, entries: readonly TranslationEntry[]): ImageSize | null {
  return find(image, entries)?.natural ?? null;
}

/** The finished layouts of a page (the fallback ones when its analysis failed), or nothing yet. */
export function settledLayouts(image: string, entries: readonly TranslationEntry[]): BubbleLayout[] | null {
  const settled = find(image, entries)?.settled;
  if (!settled) return null;
  return settled instanceof Error ? entries.map(fallbackLayout) : settled;
}
