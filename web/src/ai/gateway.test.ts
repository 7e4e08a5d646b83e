// The gateway client against a scripted relay: a fake IPC layer whose `gateway_stream` hands the
// test its channel, so each test decides when messages, the reply and aborts arrive.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const ipc = vi.hoisted(() => ({
  inApp: true,
  calls: [] as { name: string; args: Record<string, unknown> }[],
  answer: (() => Promise.resolve(null)) as (name: string, args: Record<string, unknown>) => Promise<unknown>,
}));

vi.mock('../lib/ipc', () => ({
  get inApp() {
    return ipc.inApp;
  },
  callCommand: (name: string, args: Record<string, unknown> = {}) => {
    ipc.calls.push({ name, args });
    return ipc.answer(name, args);
  },
  createChannel: (onmessage: (message: unknown) => void) => ({ ref: '__CHANNEL__:7', onmessage }),
}));

import {
  askGateway,
  callGateway,
  deviceId,
  GatewayError,
  gatewayErrorMessage,
  relayReplyError,
  streamGateway,
  type RelayReply,
} from './gateway';
import { base64OfBytes, fittedSize } from './prepareImage';

const request = { system: '你是助手', messages: [{ role: 'user' as const, content: '问' }], effort: 'low', max_tokens: 6000 };
const ev = (name: string, data: unknown) => `event: ${name}\ndata: ${JSON.stringify(data)}\n\n`;
const reply = (status: number, body = ''): RelayReply => ({ status, headers: {}, body });

/** One scripted `gateway_stream` call: the test sends channel messages and settles the reply. */
function scriptStream() {
  let channel: { onmessage: (m: unknown) => void } | null = null;
  let settle: { resolve: (r: RelayReply) => void; reject: (e: unknown) => void } | null = null;
  ipc.answer = (name, args) => {
    if (name === 'gateway_stream') {
      channel = args.lines as typeof channel;
      return new Promise((resolve, reject) => (settle = { resolve, reject }));
    }
    return Promise.resolve(null);
  };
  return {
    send: (...messages: string[]) => messages.forEach((m) => channel!.onmessage(m)),
    reply: (r: RelayReply) => settle!.resolve(r),
    reject: (text: string) => settle!.reject(text),
    streamId: () => ipc.calls.find((c) => c.name === 'gateway_stream')!.args.id,
    cancels: () => ipc.calls.filter((c) => c.name === 'gateway_cancel').map((c) => c.args.id),
  };
}

/** Runs streamGateway and records its deltas and how it settled. */
function run(options: { signal?: AbortSignal } = {}) {
  const deltas: string[] = [];
  const result: { value?: unknown; error?: unknown; settled: boolean } = { settled: false };
  streamGateway({ ...request, ...options }, (t) => deltas.push(t)).then(
    (value) => Object.assign(result, { value, settled: true }),
    (error) => Object.assign(result, { error, settled: true }),
  );
  return { deltas, result };
}

const tick = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  ipc.inApp = true;
  ipc.calls = [];
  localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

describe('streamGateway through the relay', () => {
  it('sends the request as the body with stream true, and hands deltas over in order across message boundaries', async () => {
    const relay = scriptStream();
    const { deltas, result } = run();
    await tick();
    const call = ipc.calls[0];
    expect(call.name).toBe('gateway_stream');
    expect(call.args.body).toBe(JSON.stringify({ ...request, stream: true }));
    expect(call.args.id).toMatch(/^[0-9a-f-]{36}$/);
    expect(call.args.device).toBe(localStorage.getItem('folimora.device'));

    const all = ev('delta', { text: '你好' }) + ev('meta', { model: 'm' }) + ev('delta', { text: '，世界' });
    relay.send(all.slice(0, 9), all.slice(9, 30), all.slice(30));
    await tick();
    expect(deltas).toEqual(['你好', '，世界']);
    relay.send('event: delta\ndata: {"text":"！"}\n', '\n' + ev('done', { stop: 'end_turn' }));
    await tick();
    // done with an empty queue finishes before the relay's reply has come
    expect(result).toEqual({ value: { stop: 'end_turn' }, settled: true });
    expect(deltas).toEqual(['你好', '，世界', '！']);
    expect(relay.cancels()).toEqual([]);
  });

  it('reads only the first event and data line, splits lines on line feeds only, and ignores empty events', async () => {
    const relay = scriptStream();
    const { deltas, result } = run();
    await tick();
    relay.send(
      'event: delta\ndata: {"text":"a"}\ndata: {"text":"b"}\n\n' +
        'event: delta\r\ndata: {"text":"cr"}\n\n' + // the name is "delta\r": unknown
        'event: delta\nevent: done\ndata: {"text":"c"}\n\n' +
        ev('delta', null) +
        'event: delta\n\n' +
        ev('done', null) +
        ev('surprise', { text: 'x' }) +
        ev('done', { stop: 'max_tokens' }),
    );
    await tick();
    expect(deltas).toEqual(['a', 'c']);
    expect(result.value).toEqual({ stop: 'max_tokens' });
  });

  it('waits once, 1500 ms, for messages that come after a successful reply', async () => {
    const relay = scriptStream();
    const { deltas, result } = run();
    await tick();
    relay.send(ev('delta', { text: 'x' }));
    relay.reply(reply(200));
    await vi.advanceTimersByTimeAsync(700);
    relay.send(ev('done', { stop: 'end_turn' }));
    await vi.advanceTimersByTimeAsync(799);
    expect(result.settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(result).toEqual({ value: { stop: 'end_turn' }, settled: true });
    expect(deltas).toEqual(['x']);
  });

  it('fails as cut off when no done comes within the wait, keeping the deltas; a last event without its blank line is never handled', async () => {
    const relay = scriptStream();
    const { deltas, result } = run();
    await tick();
    relay.send(ev('delta', { text: 'part' }), 'event: delta\ndata: {"text":"tail"}\n', ': a comment\n');
    relay.reply(reply(200));
    await vi.advanceTimersByTimeAsync(1499);
    expect(result.settled).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(result.settled).toBe(true);
    expect((result.error as Error).message).toBe('AI 的回答没有收完');
    expect(deltas).toEqual(['part']);
    expect(relay.cancels()).toEqual([]);
  });

  it('with a signal aborted before the start still calls the relay, stops at once and then cancels that stream', async () => {
    const relay = scriptStream();
    const controller = new AbortController();
    controller.abort();
    const { result } = run({ signal: controller.signal });
    await tick();
    expect(ipc.calls.map((c) => c.name)).toEqual(['gateway_stream', 'gateway_cancel']);
    expect(relay.cancels()).toEqual([relay.streamId()]);
    expect(result.error).toBeInstanceOf(DOMException);
    expect(result.error).toMatchObject({ name: 'AbortError', message: '已停止' });
    expect(ipc.calls[0].args).not.toHaveProperty('signal');
    expect(JSON.parse(ipc.calls[0].args.body as string)).not.toHaveProperty('signal');
  });

  it('stops a waiting stream on abort, keeps the deltas already given, and ignores a failing cancel', async () => {
    const relay = scriptStream();
    const inner = ipc.answer;
    ipc.answer = (name, args) => (name === 'gateway_cancel' ? Promise.reject('boom') : inner(name, args));
    const controller = new AbortController();
    const { deltas, result } = run({ signal: controller.signal });
    await tick();
    relay.send(ev('delta', { text: '一' }));
    await tick();
    controller.abort();
    await tick();
    expect(result.error).toMatchObject({ name: 'AbortError', message: '已停止' });
    expect(deltas).toEqual(['一']);
    expect(relay.cancels()).toEqual([relay.streamId()]);
    relay.reply(reply(200)); // the relay's later reply is dropped
    await tick();
  });

  it('sends no cancel once the relay has replied, even when the call then stops', async () => {
    const relay = scriptStream();
    const controller = new AbortController();
    const { result } = run({ signal: controller.signal });
    await tick();
    relay.reply(reply(200));
    await vi.advanceTimersByTimeAsync(100); // inside the wait, which an abort does not cut short
    controller.abort();
    await vi.advanceTimersByTimeAsync(1400);
    expect(result.error).toMatchObject({ name: 'AbortError' });
    expect(relay.cancels()).toEqual([]);
  });

  it.each([
    ['an error event after deltas', (r: ReturnType<typeof scriptStream>) => r.send(ev('delta', { text: 'a' }) + ev('error', { code: 'overloaded', message: '忙' })), 'AI 网关错误（overloaded）：忙', true],
    ['data that is not JSON', (r: ReturnType<typeof scriptStream>) => r.send('event: delta\ndata: {text}\n\n'), /^AI 网关发来的数据无法解析（.+）$/, true],
    ['data nested too deep', (r: ReturnType<typeof scriptStream>) => r.send(`event: done\ndata: ${'['.repeat(33)}${']'.repeat(33)}\n\n`), 'AI 的回答嵌套太深（超过 32 层），已停止', true],
    ['a data line over 1 MB', (r: ReturnType<typeof scriptStream>) => r.send('event: delta\ndata: {"text":"', 'x'.repeat(1 << 20), '"}\n\n'), 'AI 的回答太大（超过 1 MB），已停止', true],
    ['a 429 reply', (r: ReturnType<typeof scriptStream>) => r.reply(reply(429, '{"error":{"code":"rate_limited","message":"slow down"}}')), '请求太频繁，请稍后再试', false],
    ['a 502 reply that is not JSON', (r: ReturnType<typeof scriptStream>) => r.reply(reply(502, '<html>')), 'AI 网关错误（http_error）：HTTP 502', false],
    ['the relay failing to connect', (r: ReturnType<typeof scriptStream>) => r.reply(reply(502, '{"error":{"code":"relay_failed","message":"无法连接到 AI 网关：Couldn\'t connect"}}')), 'AI 网关错误（relay_failed）：无法连接到 AI 网关：Couldn\'t connect', false],
    ['a rejected command', (r: ReturnType<typeof scriptStream>) => r.reject('HTTP 客户端初始化失败'), 'HTTP 客户端初始化失败', false],
  ])('fails on %s with its message (cancelling only while the relay runs)', async (_, act, message, cancels) => {
    const relay = scriptStream();
    const { result } = run();
    await tick();
    act(relay);
    await tick();
    expect(result.error).toBeInstanceOf(Error);
    expect((result.error as Error).message).toMatch(message);
    expect(relay.cancels()).toEqual(cancels ? [relay.streamId()] : []);
  });

  it('stops the relay when onDelta throws', async () => {
    const relay = scriptStream();
    let failure: unknown;
    streamGateway(request, () => {
      throw new Error('screen gone');
    }).catch((e) => (failure = e));
    await tick();
    relay.send(ev('delta', { text: 'a' }));
    await tick();
    expect((failure as Error).message).toBe('screen gone');
    expect(relay.cancels()).toEqual([relay.streamId()]);
  });
});

describe('whole answers through the relay', () => {
  it('posts the request with stream false and the device id, and returns the parsed body', async () => {
    ipc.answer = () => Promise.resolve({ status: 200, headers: { 'content-type': 'application/json' }, body: '{"text":"好","stop":"end_turn"}' });
    await expect(askGateway(request)).resolves.toEqual({ text: '好', stop: 'end_turn' });
    expect(ipc.calls).toEqual([
      { name: 'gateway_chat', args: { body: JSON.stringify({ ...request, stream: false }), device: deviceId() } },
    ]);
  });

  it.each([
    ['null', 'bad_reply'],
    ['0', 'bad_reply'],
    ['false', 'bad_reply'],
    ['""', 'bad_reply'],
    ['not json', 'bad_reply'],
  ])('counts a 2xx body %s as %s', async (body, code) => {
    ipc.answer = () => Promise.resolve(reply(200, body));
    const failure = await callGateway(request).catch((e) => e);
    expect(failure).toBeInstanceOf(GatewayError);
    expect(failure).toMatchObject({ status: 502, code, message: 'AI 网关的回答不完整' });
    await expect(askGateway(request)).rejects.toThrow('AI 网关错误（bad_reply）：AI 网关的回答不完整');
  });

  it('passes a rejected command on unchanged from callGateway and as an Error from askGateway', async () => {
    ipc.answer = () => Promise.reject('HTTP 客户端初始化失败');
    await expect(callGateway(request)).rejects.toBe('HTTP 客户端初始化失败');
    await expect(askGateway(request)).rejects.toThrow('HTTP 客户端初始化失败');
  });
});

describe('error messages', () => {
  it.each([
    [new GatewayError(429, 'rate_limited', 'x'), '请求太频繁，请稍后再试'],
    [new GatewayError(503, 'upstream_unavailable', 'x'), 'AI 服务暂时不可用，请稍后再试'],
    [new GatewayError(401, 'missing_key', 'x'), 'AI 网关密钥无效或缺失'],
    [new GatewayError(401, 'invalid_key', 'x'), 'AI 网关密钥无效或缺失'],
    [new GatewayError(401, 'no_key', 'x'), 'AI 网关密钥无效或缺失'],
    [new GatewayError(413, 'too_large', '请求体过大'), 'AI 网关错误（too_large）：请求体过大'],
    [new GatewayError(502, 'answer_too_large', 'AI 的回答太大（超过 32 MB），已停止'), 'AI 的回答太大（超过 32 MB），已停止'],
    [new GatewayError(400, 'toString', '坏'), 'AI 网关错误（toString）：坏'],
    [new TypeError('Failed to fetch'), '无法连接到 AI 网关，请检查网络'],
    [new SyntaxError('Unexpected token'), 'Unexpected token'],
    ['HTTP 客户端初始化失败', 'HTTP 客户端初始化失败'],
  ])('%s gives %s', (failure, text) => {
    const mapped = gatewayErrorMessage(failure);
    expect(mapped).toBeInstanceOf(Error);
    expect(mapped.message).toBe(text);
  });

  it('keeps an Error that is no GatewayError as it is', () => {
    const error = new RangeError('r');
    expect(gatewayErrorMessage(error)).toBe(error);
  });

  it.each([
    [reply(429, '{"error":{"code":"rate_limited","message":"m"}}'), 429, 'rate_limited', 'm'],
    [reply(401, '{"error":{}}'), 401, 'http_error', 'HTTP 401'],
    [reply(502, '[1]'), 502, 'http_error', 'HTTP 502'],
    [reply(500, ''), 500, 'http_error', 'HTTP 500'],
  ])('relayReplyError of %o', (r, status, code, message) => {
    expect(relayReplyError(r)).toMatchObject({ status, code, message });
  });
});

describe('deviceId', () => {
  it.each([
    ['abc', false],
    ['abcd.efgh', false],
    ['abcdefg h', false],
    ['abcdefgh', true],
    ['A'.repeat(64), true],
    ['A'.repeat(65), false],
    ['0f3c-9_aZ', true],
  ])('a stored %s is kept: %s', (stored, kept) => {
    localStorage.setItem('folimora.device', stored);
    const id = deviceId();
    if (kept) expect(id).toBe(stored);
    else expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
    expect(localStorage.getItem('folimora.device')).toBe(id);
    expect(deviceId()).toBe(id);
  });
});

describe('the browser path', () => {
  type Seen = { url: string; init: RequestInit };
  function stubFetch(answer: () => Response | Promise<Response>) {
    const seen: Seen[] = [];
    vi.stubGlobal('fetch', (url: string, init: RequestInit) => {
      seen.push({ url, init });
      return Promise.resolve().then(answer);
    });
    return seen;
  }
  const bodyOf = (pieces: Uint8Array[]) =>
    new ReadableStream<Uint8Array>({
      start(controller) {
        pieces.forEach((p) => controller.enqueue(p));
        controller.close();
      },
    });

  beforeEach(() => {
    ipc.inApp = false;
    vi.useRealTimers();
  });

  it('posts to /api/gateway/v1/chat with a placeholder bearer and no device header', async () => {
    const seen = stubFetch(() => Response.json({ text: 't', stop: 'end_turn' }));
    await expect(askGateway(request)).resolves.toEqual({ text: 't', stop: 'end_turn' });
    expect(seen[0].url).toBe('/api/gateway/v1/chat');
    expect(seen[0].init.method).toBe('POST');
    const headers = seen[0].init.headers as Record<string, string>;
    expect(Object.keys(headers).sort()).toEqual(['authorization', 'content-type']);
    expect(headers.authorization).toMatch(/^Bearer [a-z]{5}$/);
    expect(headers['content-type']).toBe('application/json');
    expect(seen[0].init.body).toBe(JSON.stringify({ ...request, stream: false }));
    expect(ipc.calls).toEqual([]);
  });

  it('gives the same deltas whatever bytes the answer is split at, and returns done', async () => {
    const text = ev('delta', { text: '漫画' }) + ev('meta', {}) + ev('delta', { text: '和书😀' }) + ev('done', { stop: 'end_turn' });
    const bytes = new TextEncoder().encode(text);
    for (const at of [1, 8, 14, 15, 16, bytes.length - 3]) {
      stubFetch(() => new Response(bodyOf([bytes.slice(0, at), bytes.slice(at)]), { status: 200 }));
      const deltas: string[] = [];
      await expect(streamGateway(request, (t) => deltas.push(t))).resolves.toEqual({ stop: 'end_turn' });
      expect(deltas.join('')).toBe('漫画和书😀');
    }
  });

  it.each([
    [() => new Response('{"error":{"code":"rate_limited","message":"m"}}', { status: 429 }), '请求太频繁，请稍后再试'],
    [() => new Response('oops', { status: 503, statusText: 'Service Unavailable' }), 'AI 网关错误（http_error）：Service Unavailable'],
    [() => Promise.reject(new TypeError('Failed to fetch')), '无法连接到 AI 网关，请检查网络'],
    [() => new Response(bodyOf([new TextEncoder().encode(ev('delta', { text: 'a' }) + ev('error', { code: 'upstream_unavailable', message: '' }))])), 'AI 服务暂时不可用，请稍后再试'],
    [() => new Response(bodyOf([new TextEncoder().encode(ev('delta', { text: 'a' }) + 'event: done\ndata: {}\n')])), /^AI 的回答没有收完$/],
    [() => new Response(new ReadableStream({ pull: (c) => c.error(new TypeError('network error')) })), /^AI 的回答没有收完（network error）$/],
  ])('maps failures to their messages (%#)', async (answer, message) => {
    stubFetch(answer);
    await expect(streamGateway(request, () => {})).rejects.toThrow(message);
  });

  it.each([
    ['<html><body>Bad gateway</body></html>', 'AI 网关错误（bad_reply）：AI 网关的回答不完整'],
    ['null', 'AI 网关错误（bad_reply）：AI 网关的回答不完整'],
    [`{"a":${'['.repeat(40)}${']'.repeat(40)}}`, 'AI 的回答嵌套太深（超过 32 层），已停止'],
  ])('a whole answer %s fails with a Chinese text', async (body, message) => {
    stubFetch(() => new Response(body, { status: 200 }));
    await expect(askGateway(request)).rejects.toThrow(message);
  });

  it('stops reading a whole answer past 16 MB and cancels its body', async () => {
    let cancelled = false;
    let sent = 0;
    const piece = new Uint8Array(1 << 20).fill(0x20);
    stubFetch(() => new Response(new ReadableStream({
      pull: (c) => {
        sent += piece.length;
        c.enqueue(piece);
      },
      cancel: () => {
        cancelled = true;
      },
    })));
    await expect(askGateway(request)).rejects.toThrow('AI 的回答太大（超过 16 MB），已停止');
    expect(cancelled).toBe(true);
    expect(sent).toBeLessThanOrEqual(18 << 20);
  });

  it('stops with 已停止 when its signal aborts the fetch', async () => {
    vi.stubGlobal('fetch', (_: string, init: RequestInit) =>
      new Promise((_resolve, reject) => init.signal!.addEventListener('abort', () => reject(new DOMException('aborted', 'AbortError')))),
    );
    const controller = new AbortController();
    const call = streamGateway({ ...request, signal: controller.signal }, () => {});
    controller.abort();
    await expect(call).rejects.toMatchObject({ name: 'AbortError', message: '已停止' });
  });
});

describe('image preparation', () => {
  it.each([
    [4000, 3000, 1568, { width: 1568, height: 1176 }],
    [1000, 800, 1568, { width: 1000, height: 800 }],
    [3000, 4000, 1568, { width: 1176, height: 1568 }],
    [3, 1, 2, { width: 2, height: 1 }], // 0.667 rounds to 1
    [10000, 1, 1568, { width: 1568, height: 1 }],
  ])('fits %i x %i into %i', (w, h, max, size) => {
    expect(fittedSize(w, h, max)).toEqual(size);
  });

  it('writes standard padded Base64 across slice boundaries', () => {
    const bytes = Uint8Array.from({ length: 100_001 }, (_, i) => (i * 7919) % 256);
    expect(base64OfBytes(bytes)).toBe(Buffer.from(bytes).toString('base64'));
  });
});
