// The event reader: the same events whatever pieces the stream comes in, against the protocol's
// plain definition (cut at each two line feeds in a row, then the first "event: " and "data: "
// line); comments and other lines cost nothing to keep; limits on kept lines and data.
import { describe, expect, it } from 'vitest';
import { EventReader, readEvent, readEvents, type EventLines } from './eventText';

/** The events of a whole text by the definition, for comparison. */
function byDefinition(text: string): EventLines[] {
  const events: EventLines[] = [];
  let start = 0;
  for (let end = text.indexOf('\n\n'); end !== -1; end = text.indexOf('\n\n', start)) {
    const lines = text.slice(start, end).split('\n');
    const first = (prefix: string) => lines.find((l) => l.startsWith(prefix))?.slice(prefix.length);
    const event: EventLines = {};
    const name = first('event: ');
    const data = first('data: ');
    if (name !== undefined) event.name = name;
    if (data !== undefined) event.data = data;
    events.push(event);
    start = end + 2;
  }
  return events;
}

function inPieces(text: string, cuts: number[]): EventLines[] {
  const reader = new EventReader();
  const events: EventLines[] = [];
  let from = 0;
  for (const at of [...cuts, text.length]) {
    events.push(...reader.read(text.slice(from, at)));
    from = at;
  }
  return events;
}

describe('EventReader', () => {
  it.each([
    ['plain events', 'event: delta\ndata: {"text":"a"}\n\nevent: done\ndata: {}\n\n'],
    ['comments between and inside events', ': ping\n\n: x\nevent: delta\n: y\ndata: 1\n\n'],
    ['repeated names and data lines: the first counts', 'event: a\nevent: b\ndata: 1\ndata: 2\n\n'],
    ['prefixes without their blank', 'event:delta\ndata:1\nevent: \ndata: \n\n'],
    ['short lines and near-prefixes', 'e\nev\nevent\ndat\ndata\nd: x\n\n'],
    ['carriage returns are text', 'event: delta\r\ndata: 1\r\n\r\n\n\n'],
    ['three and four line feeds', 'event: a\n\n\nevent: b\n\n\n\ndata: 3\n\n'],
    ['leading blank lines', '\n\n\nevent: a\ndata: 1\n\n'],
    ['an unfinished last event', 'event: a\ndata: 1\n\nevent: b\ndata: 2\n'],
    ['a line that only starts like a prefix', 'eventual: x\ndatum: y\nevent: z\n\n'],
  ])('%s: the same events at every cut', (_, text) => {
    const expected = byDefinition(text);
    expect(readEvents(text)).toEqual(expected);
    for (let a = 0; a <= text.length; a++) {
      expect(inPieces(text, [a])).toEqual(expected);
      for (let b = a; b <= text.length; b += 3) expect(inPieces(text, [a, b])).toEqual(expected);
    }
    expect(inPieces(text, Array.from({ length: text.length }, (_, i) => i))).toEqual(expected);
  });

  it('passes over 50 MB of comments in time proportional to the stream', () => {
    // Comment lines without a blank line between them: one event that never ends until the answer.
    const piece = ': keep-alive padding of about a hundred characters, as a proxy might send them ..........\n'.repeat(160);
    const reader = new EventReader();
    const started = performance.now();
    let events: EventLines[] = [];
    for (let sent = 0; sent < 50 << 20; sent += piece.length) events = reader.read(piece);
    events = reader.read('event: delta\ndata: {"text":"答"}\n\n');
    expect(events).toEqual([{ name: 'delta', data: '{"text":"答"}' }]);
    // Linear work is well under a second; cutting at a growing buffer took minutes.
    expect(performance.now() - started).toBeLessThan(5000);
  });

  it.each([
    ['a data line', 'event: delta\ndata: "', '"\n\n'],
    ['a name line', 'event: ', '\n\n'],
  ])('refuses %s over 1 MB, however it is cut', (_, start, end) => {
    const reader = new EventReader();
    reader.read(start);
    expect(() => {
      for (let i = 0; i < 1100; i++) reader.read('x'.repeat(1000));
    }).toThrow('AI 的回答太大（超过 1 MB），已停止');
    expect(readEvents(start + 'x'.repeat((1 << 20) - 10) + end)).toHaveLength(1);
  });

  it('keeps a comment line of any length out of memory', () => {
    const reader = new EventReader();
    reader.read(': ');
    for (let i = 0; i < 64; i++) reader.read('x'.repeat(1 << 20));
    expect(reader.read('\nevent: done\ndata: {}\n\n')).toEqual([{ name: 'done', data: '{}' }]);
  });
});

describe('readEvent', () => {
  it.each([
    [{ name: 'delta', data: '{"text":"a"}' }, { kind: 'delta', text: 'a' }],
    [{ name: 'delta', data: '{"text":5}' }, null],
    [{ name: 'done', data: '{"stop":"end_turn"}' }, { kind: 'done', data: { stop: 'end_turn' } }],
    [{ name: 'done', data: 'null' }, null],
    [{ name: 'done' }, null],
    [{ name: 'meta', data: '{"model":"m"}' }, { kind: 'meta', data: { model: 'm' } }],
    [{ name: 'other', data: '{}' }, null],
    [{ data: '{"text":"a"}' }, null],
  ])('%o reads as %o', (event, expected) => {
    expect(readEvent(event)).toEqual(expected);
  });

  it.each([
    [{ name: 'delta', data: '{text}' }, /^AI 网关发来的数据无法解析（.+）$/],
    [{ name: 'delta', data: '' }, /^AI 网关发来的数据无法解析（.+）$/],
    [{ name: 'done', data: `{"a":${'{"b":'.repeat(40)}1${'}'.repeat(40)}}` }, 'AI 的回答嵌套太深（超过 32 层），已停止'],
    [{ name: 'error', data: '{"code":"overloaded","message":"忙"}' }, '忙'],
  ])('%o fails with its text', (event, message) => {
    expect(() => readEvent(event)).toThrow(message);
  });
});
