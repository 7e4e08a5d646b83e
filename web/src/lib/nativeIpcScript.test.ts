// @vitest-environment node
// The IPC script the native shell injects into the page, run against a scripted transport.
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';

const source = readFileSync(
  fileURLToPath(new URL('../../../native/src/shell/page/ipc.js', import.meta.url)),
  'utf8',
)
  .replace('"__KQ_KEY__"', JSON.stringify('KEY-0123456789abcdefg'))
  .replace('"__KQ_OS__"', JSON.stringify('linux'));

type Deliver = (kind: string, id: number, index: number, event: string, data: string) => void;
interface Ipc {
  os: string;
  invoke(name: string, args?: unknown): Promise<unknown>;
  Channel: new (onmessage?: (m: unknown) => void) => { ref: string; onmessage: (m: unknown) => void };
  listen(event: string, handler: (e: { event: string; payload: unknown }) => void): Promise<() => Promise<void>>;
}

function load(answer: (name: string, body: unknown) => Response = () => Response.json(null)) {
  const requests: { url: string; headers: Record<string, string>; body: unknown }[] = [];
  const thrown: unknown[] = [];
  const fakeWindow: Record<string, unknown> = {
    fetch: async (url: string, init: RequestInit) => {
      const body = typeof init.body === 'string' ? JSON.parse(init.body) : init.body;
      requests.push({ url, headers: init.headers as Record<string, string>, body });
      return answer(decodeURIComponent(url.replace('kq://app/__ipc/', '')), body);
    },
  };
  // Errors re-thrown "asynchronously" are collected instead of failing the run.
  const fakeSetTimeout = (fn: () => void) => {
    try {
      fn();
    } catch (error) {
      thrown.push(error);
    }
  };
  new Function('window', 'setTimeout', source)(fakeWindow, fakeSetTimeout);
  return {
    ipc: fakeWindow.__KQ_IPC__ as Ipc,
    deliver: fakeWindow.__KQ_IPC_DELIVER__ as Deliver,
    requests,
    thrown,
  };
}

const idOf = (ref: string) => Number(ref.split(':')[1]);

describe('ordered channels', () => {
  it('hands messages to the callback in index order, whatever order they arrive in', () => {
    const { ipc, deliver } = load();
    const got: unknown[] = [];
    const channel = new ipc.Channel((m) => got.push(m));
    const id = idOf(channel.ref);
    for (const index of [2, 0, 3, 1]) deliver('message', id, index, '', JSON.stringify(`m${index}`));
    expect(got).toEqual(['m0', 'm1', 'm2', 'm3']);
  });

  it('closes on an early end mark only after the last message, and then ignores the id', () => {
    const { ipc, deliver } = load();
    const got: unknown[] = [];
    const channel = new ipc.Channel((m) => got.push(m));
    const id = idOf(channel.ref);
    deliver('message', id, 0, '', '"a"');
    deliver('end', id, 3, '', '');
    deliver('message', id, 2, '', '"c"');
    expect(got).toEqual(['a']);
    deliver('message', id, 1, '', '"b"');
    expect(got).toEqual(['a', 'b', 'c']);
    deliver('message', id, 3, '', '"late"');
    expect(got).toEqual(['a', 'b', 'c']);
  });

  it('keeps delivering after a callback throws, and re-throws the error asynchronously', () => {
    const { ipc, deliver, thrown } = load();
    const got: unknown[] = [];
    const channel = new ipc.Channel((m) => {
      got.push(m);
      if (m === 1) throw new Error('boom');
    });
    const id = idOf(channel.ref);
    for (const index of [1, 2, 0]) deliver('message', id, index, '', JSON.stringify(index));
    expect(got).toEqual([0, 1, 2]);
    expect(thrown.map(String)).toEqual(['Error: boom']);
  });

  it('hands a batch over entry by entry, as if each had come alone', () => {
    const { ipc, deliver, thrown } = load();
    const got: unknown[] = [];
    const channel = new ipc.Channel((m) => {
      got.push(m);
      if (m === 'b') throw new Error('boom');
    });
    const id = idOf(channel.ref);
    const batch = [['message', id, 1, '', 'b'], ['message', id, 0, '', 'a'], ['end', id, 3, '', null], ['message', id, 2, '', { text: 'c' }]];
    deliver('batch', 0, 0, '', JSON.stringify(batch));
    expect(got).toEqual(['a', 'b', { text: 'c' }]);
    expect(thrown.map(String)).toEqual(['Error: boom']);
    deliver('message', id, 3, '', '"late"'); // the end mark closed it
    expect(got).toHaveLength(3);
  });

  it('passes message data through as data', () => {
    const { ipc, deliver } = load();
    const got: unknown[] = [];
    const channel = new ipc.Channel((m) => got.push(m));
    const text = '");alert(1)// 青栞\u2028';
    deliver('message', idOf(channel.ref), 0, '', JSON.stringify({ text }));
    expect(got).toEqual([{ text }]);
  });
});

describe('invoke', () => {
  it('sends the key and JSON arguments, channels as their references', async () => {
    const { ipc, requests } = load();
    const channel = new ipc.Channel();
    await ipc.invoke('gateway_stream', {
      lines: channel,
      map: new Map([['a', 1]]),
      bytes: new Uint8Array([1, 2]),
    });
    expect(requests).toHaveLength(1);
    expect(requests[0].url).toBe('kq://app/__ipc/gateway_stream');
    expect(requests[0].headers['X-KQ-Key']).toBe('KEY-0123456789abcdefg');
    expect(requests[0].body).toEqual({ lines: channel.ref, map: { a: 1 }, bytes: [1, 2] });
  });

  it('takes the value by content type and rejects with the plain string', async () => {
    const bytes = new Uint8Array([7, 8, 9]);
    const { ipc } = load((name) => {
      if (name === 'json') return Response.json({ a: 1 });
      if (name === 'text') return new Response('hello', { headers: { 'Content-Type': 'text/plain; charset=utf-8' } });
      if (name === 'bytes') return new Response(bytes, { headers: { 'Content-Type': 'application/octet-stream' } });
      return new Response(JSON.stringify('Command nope not found'), {
        status: 400,
        headers: { 'Content-Type': 'application/json' },
      });
    });
    expect(await ipc.invoke('json')).toEqual({ a: 1 });
    expect(await ipc.invoke('text')).toBe('hello');
    const buffer = await ipc.invoke('bytes');
    expect(buffer).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(buffer as ArrayBuffer)]).toEqual([7, 8, 9]);
    await expect(ipc.invoke('nope')).rejects.toBe('Command nope not found');
  });
});

describe('large binary replies', () => {
  const PIECE = 'kq://app/__ipc_piece/';
  const whole = Uint8Array.from({ length: 10 }, (_, i) => i * 31 + 7);
  // The native side answers with the length and an id; each piece may arrive in several chunks.
  const answerWith = (piece: (index: number) => Response) => (name: string) => {
    if (!name.startsWith(PIECE)) {
      return new Response(null, {
        headers: {
          'Content-Type': 'application/octet-stream',
          'X-KQ-Reply-Id': '7',
          'X-KQ-Reply-Size': '10',
          'X-KQ-Reply-Piece': '4',
        },
      });
    }
    const [id, index] = name.slice(PIECE.length).split('/').map(Number);
    expect(id).toBe(7);
    return piece(index);
  };
  const chunked = (bytes: Uint8Array) =>
    new Response(
      new ReadableStream({
        start(controller) {
          controller.enqueue(bytes.slice(0, 1));
          controller.enqueue(bytes.slice(1));
          controller.close();
        },
      }),
    );

  it('fetches every piece once, with the key, into one ArrayBuffer', async () => {
    const { ipc, requests } = load(answerWith((i) => chunked(whole.slice(i * 4, i * 4 + 4))));
    const buffer = await ipc.invoke('read_import', { path: '/b.cbz' });
    expect(buffer).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(buffer as ArrayBuffer)]).toEqual([...whole]);
    const pieces = requests.filter((r) => r.url.startsWith(PIECE));
    expect(pieces.map((r) => r.url).sort()).toEqual([PIECE + '7/0', PIECE + '7/1', PIECE + '7/2']);
    expect(pieces.every((r) => r.headers['X-KQ-Key'] === 'KEY-0123456789abcdefg')).toBe(true);
  });

  it('rejects with a plain string when a piece is missing, short or long', async () => {
    const cases: ((i: number) => Response)[] = [
      (i) => (i === 1 ? new Response('回复已不在', { status: 404 }) : chunked(whole.slice(i * 4, i * 4 + 4))),
      (i) => chunked(whole.slice(i * 4, i * 4 + (i === 0 ? 3 : 4))),
      (i) => chunked(whole.slice(i * 4, i * 4 + 5)),
    ];
    for (const piece of cases) {
      const { ipc } = load(answerWith(piece));
      const error = await ipc.invoke('read_import', { path: '/b.cbz' }).catch((e: unknown) => e);
      expect(typeof error).toBe('string');
      expect(error as string).toMatch(/^读取回复失败：/);
    }
  });
});

describe('events', () => {
  it('delivers payloads to a listener until it unlistens', async () => {
    const { ipc, deliver, requests } = load();
    const got: unknown[] = [];
    const unlisten = await ipc.listen('import-books', (e) => got.push(e.payload));
    expect(requests[0].url).toBe('kq://app/__ipc/plugin%3Aevent%7Clisten');
    const { handler } = requests[0].body as { handler: number };
    deliver('event', handler, 0, 'import-books', JSON.stringify(['/tmp/");alert(1)//.epub']));
    deliver('event', handler, 0, 'other-event', JSON.stringify(['ignored']));
    await unlisten();
    deliver('event', handler, 0, 'import-books', JSON.stringify(['/late.epub']));
    expect(got).toEqual([['/tmp/");alert(1)//.epub']]);
    expect(requests[1].body).toEqual({ event: 'import-books', id: handler });
  });
});
