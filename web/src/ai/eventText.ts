// The gateway's server-sent events, read by hand. Lines end with a line feed only, an event ends
// with two line feeds in a row, and only the first "event: " and the first "data: " line of an
// event count; its data is one line of JSON. (Common event-stream readers join data lines and
// accept carriage returns, which this protocol does not.)
import { GatewayError } from './gatewayError';
import type { GatewayDone } from './gatewayTypes';

export type GatewayEvent =
  | { kind: 'delta'; text: string }
  | { kind: 'done'; data: GatewayDone }
  | { kind: 'meta'; data: unknown };

/** Cuts the complete events off the front of `buffer`; returns them and the unfinished rest. */
export function cutEvents(buffer: string): { events: string[]; rest: string } {
  const events: string[] = [];
  let start = 0;
  for (let end = buffer.indexOf('\n\n'); end !== -1; end = buffer.indexOf('\n\n', start)) {
    events.push(buffer.slice(start, end));
    start = end + 2;
  }
  return { events, rest: buffer.slice(start) };
}

function firstValue(lines: string[], prefix: string): string | undefined {
  const line = lines.find((l) => l.startsWith(prefix));
  return line === undefined ? undefined : line.slice(prefix.length);
}

/**
 * Reads one event's text. Returns null for an event that changes nothing (no data, false data, an
 * unknown name); throws the JSON parse error for data that is not JSON and a GatewayError for `error`.
 */
export function readEvent(text: string): GatewayEvent | null {
  const lines = text.split('\n');
  const name = firstValue(lines, 'event: ');
  const dataLine = firstValue(lines, 'data: ');
  const data: unknown = dataLine === undefined ? null : JSON.parse(dataLine);
  if (!data) return null;
  const fields = data as Record<string, unknown>;
  switch (name) {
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
