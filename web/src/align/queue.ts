// The page's side of the sentence-embedding service and the bridge to the alignment worker. All
// embedding work of the page runs as jobs on one queue, one at a time, and the native model is
// released after each job, so it is loaded only while a job needs it.
import { callCommand, inApp } from '../lib/ipc';
import { loadBookVectors, saveBookVectors, textKey } from '../library/vectorStore';
import type { AlignmentLink, AlignReply, AlignRequest } from './sequences';

/** A job stopped because its caller no longer wants the result; never shown to the user. */
export class AlignmentCancelled extends Error {
  constructor() {
    super('');
    this.name = 'AlignmentCancelled';
  }
}

export function throwIfAborted(isAborted: () => boolean) {
  if (isAborted()) throw new AlignmentCancelled();
}

const BATCH = 4;
const TEXT_LIMIT = 600;
export const WORKER_FAILED = '对齐程序启动不了';
export const REPLY_MISMATCH = '句向量服务的回答和送去的文字数目对不上';

/**
 * The first 600 code units of a text, never ending in half of a surrogate pair, and with each
 * half that stands alone (a damaged character of a book) as U+FFFD, so it cannot fail a batch.
 */
export function cutText(text: string): string {
  let cut = text.slice(0, TEXT_LIMIT);
  const last = cut.charCodeAt(cut.length - 1);
  if (last >= 0xd800 && last <= 0xdbff) cut = cut.slice(0, -1);
  return wellFormed(cut);
}

/** The text with each half of a surrogate pair that stands alone replaced by U+FFFD. */
export function wellFormed(text: string): string {
  return text.replace(/[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g, '\uFFFD');
}

/**
 * One vector per text, in the order of `texts`; sent in batches of four texts of similar length.
 * `onVector` sees each vector as it arrives, with the index of its text.
 */
export async function embedTexts(
  texts: readonly string[],
  onProgress: (count: number) => void,
  isAborted: () => boolean,
  onVector?: (index: number, vector: Float32Array) => void,
): Promise<Float32Array[]> {
  const result = new Array<Float32Array>(texts.length);
  const order = texts.map((_, i) => i).sort((i, j) => texts[i].length - texts[j].length || i - j);
  for (let from = 0; from < order.length; from += BATCH) {
    throwIfAborted(isAborted);
    const run = order.slice(from, from + BATCH);
    const reply = await callCommand<(number | null)[]>('embed_texts', { texts: run.map((i) => cutText(texts[i])) });
    // A reply that does not split evenly would hand vectors to the wrong texts.
    if (!Array.isArray(reply) || reply.length === 0 || reply.length % run.length !== 0) throw new Error(REPLY_MISMATCH);
    const flat = Float32Array.from(reply, (x) => x ?? 0);
    const h = flat.length / run.length;
    run.forEach((index, j) => {
      result[index] = flat.slice(j * h, (j + 1) * h);
      onVector?.(index, result[index]);
    });
    onProgress(run.length);
  }
  return result;
}

/** A fixed text whose vector tells which model made a book's stored vectors. */
const PROBE_TEXT = '青栞书影台 Kestal Quob：漫画和书籍的对照阅读器';
/** How far two probe vectors of one model may differ (the same text, run alone, gives the same vector). */
const SAME_MODEL = 1e-4;

function sameModel(a: Float32Array, b: Float32Array): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (Math.abs(a[i] - b[i]) > SAME_MODEL) return false;
  return true;
}

/**
 * `embedTexts` for the texts of one stored book, inside an embedding job: the vectors stored for
 * the book by the model the app has now are reused and only the other texts are embedded. What
 * was made is stored for the next time, also when the work is stopped or fails part way.
 * `onProgress` gets how many of the texts have their vector.
 */
export async function embedBookTexts(
  bookId: string,
  texts: readonly string[],
  onProgress: (done: number) => void,
  isAborted: () => boolean,
): Promise<Float32Array[]> {
  const [probe] = await embedTexts([PROBE_TEXT], () => {}, isAborted);
  const stored = await loadBookVectors(bookId);
  const byText = stored && sameModel(stored.probe, probe) ? stored.byText : new Map<number, Float32Array>();
  const keys = texts.map((text) => textKey(cutText(text)));
  // Each text not stored yet is embedded once, however often it appears.
  const waiting = new Map<number, number>();
  const toEmbed: number[] = [];
  keys.forEach((key, i) => {
    if (byText.has(key)) return;
    const count = waiting.get(key);
    if (count === undefined) toEmbed.push(i);
    waiting.set(key, (count ?? 0) + 1);
  });
  let done = texts.length - [...waiting.values()].reduce((sum, n) => sum + n, 0);
  onProgress(done);
  let added = 0;
  try {
    await embedTexts(
      toEmbed.map((i) => texts[i]),
      () => onProgress(done),
      isAborted,
      (j, vector) => {
        const key = keys[toEmbed[j]];
        byText.set(key, vector);
        done += waiting.get(key)!;
        added++;
      },
    );
  } finally {
    if (added > 0) await saveBookVectors(bookId, { probe, byText });
  }
  return keys.map((key) => byText.get(key)!);
}

let embeddingQueue: Promise<unknown> = Promise.resolve();

/**
 * Runs `work` as the next job of the queue: it starts once the job before has settled, and the
 * model is released after it, whatever its outcome. Resolves or rejects as the job does.
 */
export function enqueueEmbeddingJob<T>(work: () => Promise<T>): Promise<T> {
  const job = embeddingQueue.then(work);
  embeddingQueue = job.then(
    () => release(),
    () => release(),
  );
  return job;
}

function release(): Promise<void> {
  if (!inApp) return Promise.resolve();
  return callCommand('embed_release').then(
    () => undefined,
    () => undefined,
  );
}

/** The stored book whose texts follow a search's question, and who follows the reading of them. */
export interface SearchedBook {
  id: string;
  onProgress?: (done: number, total: number) => void;
}

/**
 * Sentence vectors for the assistant's whole-book search, one per text in input order; only in the
 * app, where the native embedding service is (elsewhere the name holds nothing). With `book`, the
 * texts after the first (the question) are that book's, and its stored vectors are reused.
 */
export const embedForSearch:
  | ((texts: readonly string[], isAborted?: () => boolean, book?: SearchedBook) => Promise<Float32Array[]>)
  | undefined = inApp
  ? (texts, isAborted = () => false, book) =>
      enqueueEmbeddingJob(async () => {
        throwIfAborted(isAborted);
        if (!book || texts.length < 2) return embedTexts(texts, () => {}, isAborted);
        const asked = await embedTexts(texts.slice(0, 1), () => {}, isAborted);
        const total = texts.length - 1;
        const own = await embedBookTexts(book.id, texts.slice(1), (done) => book.onProgress?.(done, total), isAborted);
        return [...asked, ...own];
      })
  : undefined;

let alignmentWorker: Worker | null = null;
let requests = 0;

/** Makes the one alignment worker of the page (a module worker of its own script). */
export let createAlignmentWorker = (): Worker =>
  new Worker(new URL('./alignWorker.ts', import.meta.url), { type: 'module', name: 'alignment' });

/** For tests: another way to make the worker (a script that does not load, say). */
export function setAlignmentWorkerFactory(factory: () => Worker) {
  createAlignmentWorker = factory;
}

/**
 * Embeds both sides (in the app) and aligns them in the worker; resolves with its links. With
 * `books`, the ids of the two stored books, their stored vectors are reused.
 */
export async function alignInWorker(
  textsA: string[],
  textsB: string[],
  isAborted: () => boolean,
  onProgress: (fraction: number) => void,
  books?: readonly [string, string],
): Promise<AlignmentLink[]> {
  let vectors: [Float32Array[], Float32Array[]] | undefined;
  if (inApp) {
    const total = textsA.length + textsB.length;
    const side = async (texts: string[], before: number, book: string | undefined) => {
      if (book) return embedBookTexts(book, texts, (done) => onProgress((before + done) / total), isAborted);
      let done = 0;
      return embedTexts(texts, (count) => onProgress((before + (done += count)) / total), isAborted);
    };
    const a = await side(textsA, 0, books?.[0]);
    const b = await side(textsB, textsA.length, books?.[1]);
    vectors = [a, b];
  }
  alignmentWorker ??= createAlignmentWorker();
  const worker = alignmentWorker;
  const id = ++requests;
  return new Promise<AlignmentLink[]>((resolve, reject) => {
    const fail = (message: string) => {
      worker.terminate();
      if (alignmentWorker === worker) alignmentWorker = null;
      reject(new Error(message));
    };
    worker.onerror = (event: ErrorEvent) => {
      event.preventDefault?.();
      fail(event.message || WORKER_FAILED);
    };
    worker.onmessage = (event: MessageEvent<AlignReply>) => {
      const reply = event.data;
      if (reply.id !== id) return; // a late answer to an earlier request
      if ('error' in reply) fail(reply.error);
      else resolve(reply.links);
    };
    const request: AlignRequest = { id, a: textsA, b: textsB, ...(vectors ? { vectors } : {}) };
    worker.postMessage(request);
  });
}
