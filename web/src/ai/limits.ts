// Limits on what an AI peer may send the page. A real answer stays far below each of them (a
// page translation of 16000 output tokens is well under 1 MB of JSON, a streamed event a few
// KB); beyond them the answer is refused early, before the page spends time or memory on it.

const MiB = 1024 * 1024;

/** One line of a gateway event that the page keeps (its name or its data). */
export const MAX_EVENT_LINE = 1 * MiB;
/** A whole answer the page reads itself, and any reply JSON it parses, in bytes or characters. */
export const MAX_ANSWER = 16 * MiB;
/** Nesting of arrays and objects in any reply JSON (the translation reply needs four). */
export const MAX_JSON_DEPTH = 32;

/** An answer refused for going past one of the limits; its message is the text to show. */
export class AnswerLimitError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'AnswerLimitError';
  }
}

/** The failure of an answer that went past a size limit. */
export function tooLarge(limit: number): AnswerLimitError {
  return new AnswerLimitError(`AI 的回答太大（超过 ${Math.round(limit / MiB)} MB），已停止`);
}

/** The failure of reply JSON nested deeper than the limit. */
export function tooDeep(limit = MAX_JSON_DEPTH): AnswerLimitError {
  return new AnswerLimitError(`AI 的回答嵌套太深（超过 ${limit} 层），已停止`);
}

/**
 * Whether JSON text nests arrays and objects deeper than `limit`: one pass over the text that
 * skips strings. Cheap beside JSON.parse, which would build the whole structure first and then
 * leave the reader of a deep one to overflow its stack.
 */
export function nestsDeeperThan(text: string, limit: number): boolean {
  let depth = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 0x22) {
      // a string: to its closing quote, past escaped characters
      for (i++; i < text.length; i++) {
        const s = text.charCodeAt(i);
        if (s === 0x5c) i++;
        else if (s === 0x22) break;
      }
    } else if (c === 0x7b || c === 0x5b) {
      if (++depth > limit) return true;
    } else if (c === 0x7d || c === 0x5d) {
      depth--;
    }
  }
  return false;
}

/** Refuses JSON text that is too long or nests too deep; otherwise does nothing. */
export function checkJsonText(text: string, maxLength = MAX_ANSWER, maxDepth = MAX_JSON_DEPTH): void {
  if (text.length > maxLength) throw tooLarge(maxLength);
  if (nestsDeeperThan(text, maxDepth)) throw tooDeep(maxDepth);
}

/**
 * The body of an answer as text, read piece by piece; past `limit` bytes the reading stops and
 * the body is cancelled, so the page never reads or keeps the rest. WebKit goes on loading a
 * cancelled body: give `stop` (the abort of the request's controller) to end the load itself
 * (its network process may have read on ahead by then).
 */
export async function readLimitedText(response: Response, limit = MAX_ANSWER, stop?: () => void): Promise<string> {
  return readText(response, limit, false, stop);
}

/** The start of a body as text, its first `limit` bytes at most; the rest is not read. */
export async function readTextStart(response: Response, limit: number, stop?: () => void): Promise<string> {
  return readText(response, limit, true, stop);
}

async function readText(response: Response, limit: number, cut: boolean, stop?: () => void): Promise<string> {
  if (!response.body) return '';
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  const parts: string[] = [];
  let size = 0;
  try {
    for (;;) {
      const piece = await reader.read();
      if (piece.done) break;
      const room = limit - size;
      size += piece.value.byteLength;
      if (size > limit) {
        stop?.();
        if (!cut) throw tooLarge(limit);
        parts.push(decoder.decode(piece.value.subarray(0, room), { stream: true }));
        break;
      }
      parts.push(decoder.decode(piece.value, { stream: true }));
    }
  } finally {
    reader.cancel().catch(() => {});
  }
  parts.push(decoder.decode());
  return parts.join('');
}

/** A controller for ending a load early whose abort also follows `outer` (the caller's signal). */
export function linkedController(outer?: AbortSignal | null): AbortController {
  const controller = new AbortController();
  if (outer?.aborted) controller.abort(outer.reason);
  else outer?.addEventListener('abort', () => controller.abort(outer.reason), { once: true });
  return controller;
}

/**
 * The answer with its body passed through a check: past `limit` bytes in all, or a line (up to a
 * line feed or carriage return) longer than `lineLimit`, the body fails with the size message and
 * its source is cancelled (and `stop` called, see readLimitedText). For a client that reads the
 * body itself (the Claude client).
 */
export function limitAnswer(response: Response, limit = MAX_ANSWER, lineLimit = MAX_EVENT_LINE, stop?: () => void): Response {
  if (!response.body) return response;
  const source = response.body.getReader();
  let size = 0;
  let line = 0;
  const body = new ReadableStream<Uint8Array>({
    async pull(controller) {
      let piece: ReadableStreamReadResult<Uint8Array>;
      try {
        piece = await source.read();
      } catch (error) {
        controller.error(error);
        return;
      }
      if (piece.done) {
        controller.close();
        return;
      }
      const bytes = piece.value;
      size += bytes.byteLength;
      let failure: Error | null = size > limit ? tooLarge(limit) : null;
      for (let i = 0; failure === null && i < bytes.length; i++) {
        const b = bytes[i];
        if (b === 0x0a || b === 0x0d) line = 0;
        else if (++line > lineLimit) failure = tooLarge(lineLimit);
      }
      if (failure) {
        stop?.();
        source.cancel().catch(() => {});
        controller.error(failure);
        return;
      }
      controller.enqueue(bytes);
    },
    cancel(reason) {
      return source.cancel(reason);
    },
  });
  return new Response(body, { status: response.status, statusText: response.statusText, headers: response.headers });
}
