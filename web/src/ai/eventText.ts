// The gateway's server-sent events, read by hand. Lines end with a line feed only, an event ends
// with two line feeds in a row, and only the first "event: " and the first "data: " line of an
// event count; its data is one line of JSON. (Common event-stream readers join data lines and
// accept carriage returns, which this protocol does not.)
import { GatewayError } from './gatewayError';
import type { GatewayDone } from './gatewayTypes';
import { checkJsonText, MAX_EVENT_LINE, tooLarge } from './limits';

export type GatewayEvent =
  | { kind: 'delta'; text: string }
  | { kind: 'done'; data: GatewayDone }
  | { kind: 'meta'; data: unknown };

/** One complete event as it was written: the rest of its first "event: " and "data: " lines. */
export interface EventLines {
  name?: string;
  data?: string;
}

type LineKind = 'open' | 'name' | 'data' | 'skip';

const NAME = 'event: ';
const DATA = 'data: ';

function kindOf(head: string): LineKind {
  if (head.startsWith(DATA)) return 'data';
  if (head.startsWith(NAME)) return 'name';
  return DATA.startsWith(head) || NAME.startsWith(head) ? 'open' : 'skip';
}

/**
 * Cuts a stream of text pieces into events, line by line. Only the two lines an event is read by
 * are kept; every other line (comments, repeated names, unknown fields) is passed over as it
 * arrives, so the cost is one look at each character and the memory is that of the largest kept
 * line, however long the stream or the event. A kept line longer than MAX_EVENT_LINE fails.
 * Text after the last event's blank line waits for the next piece (and is never an event when
 * the stream ends there).
 */
export class EventReader {
  /** Lines of the current event so far; an empty line ends the event only after at least one. */
  private lines = 0;
  private name: string | undefined;
  private data: string | undefined;
  /** The current line: its kind, its start while the kind is not known, and the kept text. */
  private kind: LineKind = 'open';
  private head = '';
  private kept: string[] = [];
  private keptLength = 0;

  /** Reads the next piece of the stream; returns the events it completes, in order. */
  read(text: string): EventLines[] {
    const events: EventLines[] = [];
    for (let at = 0; at < text.length; ) {
      const end = text.indexOf('\n', at);
      this.add(text, at, end === -1 ? text.length : end);
      if (end === -1) break;
      const event = this.endLine();
      if (event) events.push(event);
      at = end + 1;
    }
    return events;
  }

  private add(text: string, from: number, to: number): void {
    if (this.kind === 'skip' || from === to) return;
    if (this.kind === 'open') {
      // The kind shows within the first seven characters ("event: " is the longer prefix).
      const cut = Math.min(to, from + NAME.length - this.head.length);
      this.head += text.slice(from, cut);
      from = cut;
      this.kind = kindOf(this.head);
      if (this.kind === 'name' && this.name !== undefined) this.kind = 'skip';
      if (this.kind === 'data' && this.data !== undefined) this.kind = 'skip';
      if (this.kind === 'name' || this.kind === 'data') {
        this.keep(this.head.slice(this.kind === 'name' ? NAME.length : DATA.length));
        this.head = '';
      }
      if (this.kind !== 'name' && this.kind !== 'data') return;
    }
    this.keep(text.slice(from, to));
  }

  private keep(part: string): void {
    if (part === '') return;
    this.keptLength += part.length;
    if (this.keptLength > MAX_EVENT_LINE) throw tooLarge(MAX_EVENT_LINE);
    this.kept.push(part);
  }

  private endLine(): EventLines | null {
    const empty = this.kind === 'open' && this.head === '';
    if (this.kind === 'name') this.name = this.kept.join('');
    else if (this.kind === 'data') this.data = this.kept.join('');
    this.kind = 'open';
    this.head = '';
    this.kept = [];
    this.keptLength = 0;
    if (!empty || this.lines === 0) {
      this.lines++;
      return null;
    }
    const event: EventLines = {};
    if (this.name !== undefined) event.name = this.name;
    if (this.data !== undefined) event.data = this.data;
    this.lines = 0;
    this.name = undefined;
    this.data = undefined;
    return event;
  }
}

/** The events of a whole text (complete events only); for tests and one-off texts. */
export function readEvents(text: string): EventLines[] {
  return new EventReader().read(text);
}

/** The failure of event data that is not JSON; the parser's own words in brackets. */
export function badEventData(error: unknown): Error {
  return new Error(`AI 网关发来的数据无法解析（${error instanceof Error ? error.message : String(error)}）`);
}

/**
 * Reads one event. Returns null for an event that changes nothing (no data, false data, an
 * unknown name); throws for data that is not JSON or nests too deep, and a GatewayError for `error`.
 */
export function readEvent(event: EventLines): GatewayEvent | null {
  let data: unknown = null;
  if (event.data !== undefined) {
    checkJsonText(event.data, MAX_EVENT_LINE);
    try {
      data = JSON.parse(event.data);
    } catch (error) {
      throw badEventData(error);
    }
  }
  if (!data) return null;
  const fields = data as Record<string, unknown>;
  switch (event.name) {
    case 'delta':
      // A delta without a text has nothing to add to the answer.
      return typeof fields.text === 'string' ? { kind: 'delta', text: fields.text } : null;
    case 'done':
      return { kind: 'done', data: data as GatewayDone };
    case 'error':
      throw new GatewayError(
        502,
        typeof fields.code === 'string' ? fields.code : 'http_error',
        typeof fields.message === 'string' ? fields.message : 'HTTP 502',
      );
    case 'meta':
      return { kind: 'meta', data };
    default:
      return null;
  }
}
