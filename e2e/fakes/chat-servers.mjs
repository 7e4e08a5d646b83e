// Stand-ins for the two chat services the page calls directly: the Claude Messages API (streamed
// answers) and an OpenAI-compatible chat-completions endpoint. Both listen on 127.0.0.1 only, answer
// CORS preflights, keep a log of the requests they got, and answer from a script of replies (the
// last one repeats). They stop on close() and never outlive the test process.
import { createServer } from 'node:http';

const CORS = {
  'access-control-allow-origin': '*',
  'access-control-allow-methods': 'POST, OPTIONS',
  'access-control-allow-headers': '*',
  'access-control-max-age': '600',
};

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

async function serve(path, answer) {
  const requests = [];
  const stats = { written: 0 };
  let preflights = 0;
  const server = createServer(async (req, res) => {
    if (req.method === 'OPTIONS') {
      preflights++;
      res.writeHead(204, CORS).end();
      return;
    }
    const text = await readBody(req);
    let body = null;
    try {
      body = JSON.parse(text);
    } catch {
      // kept as text below
    }
    const entry = { method: req.method, path: req.url, headers: req.headers, body, text };
    if (req.method !== 'POST' || req.url !== path) {
      res.writeHead(404, { ...CORS, 'content-type': 'application/json' }).end('{"error":"not found"}');
      return;
    }
    requests.push(entry);
    await answer(entry, res, requests.length - 1, stats);
  });
  server.keepAliveTimeout = 1000;
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  const timer = setTimeout(() => server.close(), 15 * 60_000); // never outlives a forgotten test
  timer.unref();
  return {
    origin: `http://127.0.0.1:${port}`,
    requests,
    preflights: () => preflights,
    written: () => stats.written,
    close: () =>
      new Promise((resolve) => {
        clearTimeout(timer);
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
  };
}

const pick = (script, index) => script[Math.min(index, script.length - 1)];

/**
 * Writes `size` bytes made of `unit` repeated, as fast as the client reads them, and stops early
 * when the client goes away; `stats.written` counts the bytes written so far.
 */
async function flood(res, unit, size, stats) {
  const piece = Buffer.from(unit.repeat(Math.max(1, Math.floor(65536 / unit.length))));
  let gone = false;
  res.on('close', () => (gone = true));
  stats.written = 0;
  while (stats.written < size && !gone) {
    const ok = res.write(piece);
    stats.written += piece.length;
    if (!ok) await new Promise((resolve) => { res.once('drain', resolve); res.once('close', resolve); });
  }
}

/**
 * A Claude Messages API. Each script entry is one of
 *   { text, stop_reason }  a streamed message with that text (stop_reason defaults to "end_turn"),
 *   { streamError }        a stream that starts and then sends an `error` event with that message,
 *   { status, error }      an error answer with that status and message,
 *   { flood }              a stream that sends `flood` bytes of comment lines after its start.
 * `origin` is the client's base address; `written()` the bytes the last flood wrote.
 */
export function startFakeClaude(script) {
  return serve('/v1/messages', async (request, res, index, stats) => {
    const reply = pick(script, index);
    if (reply.status) {
      res.writeHead(reply.status, { ...CORS, 'content-type': 'application/json' });
      res.end(JSON.stringify({ type: 'error', error: { type: 'api_error', message: reply.error ?? 'error' } }));
      return;
    }
    res.writeHead(200, { ...CORS, 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
    const send = (event, data) => res.write(`event: ${event}\ndata: ${JSON.stringify(data)}\n\n`);
    const model = request.body?.model ?? 'claude';
    send('message_start', {
      type: 'message_start',
      message: {
        id: `msg_${index}`, type: 'message', role: 'assistant', model, content: [],
        stop_reason: null, stop_sequence: null, usage: { input_tokens: 10, output_tokens: 1 },
      },
    });
    if (reply.flood) {
      await flood(res, ': ' + 'x'.repeat(97) + '\n', reply.flood, stats);
      res.end();
      return;
    }
    if (reply.streamError) {
      send('error', { type: 'error', error: { type: 'overloaded_error', message: reply.streamError } });
      res.end();
      return;
    }
    send('content_block_start', { type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } });
    const text = reply.text ?? '';
    const half = Math.floor(text.length / 2);
    for (const piece of [text.slice(0, half), text.slice(half)]) {
      if (piece) send('content_block_delta', { type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: piece } });
    }
    send('content_block_stop', { type: 'content_block_stop', index: 0 });
    send('message_delta', {
      type: 'message_delta',
      delta: { stop_reason: reply.stop_reason ?? 'end_turn', stop_sequence: null },
      usage: { output_tokens: 20 },
    });
    send('message_stop', { type: 'message_stop' });
    res.end();
  });
}

/**
 * An OpenAI-compatible endpoint under /v1. Each script entry is one of
 *   { content }         a success whose first choice holds that content,
 *   { status, body }    an answer with that status and body text,
 *   { flood }           a success whose content goes on for `flood` bytes.
 * `origin` + "/v1" is the base address; `written()` the bytes the last flood wrote.
 */
export function startFakeOpenAi(script) {
  return serve('/v1/chat/completions', async (_request, res, index, stats) => {
    const reply = pick(script, index);
    if (reply.flood) {
      res.writeHead(200, { ...CORS, 'content-type': 'application/json' });
      res.write('{"choices":[{"message":{"role":"assistant","content":"');
      await flood(res, 'x', reply.flood, stats);
      res.end('"}}]}');
      return;
    }
    if (reply.status) {
      res.writeHead(reply.status, { ...CORS, 'content-type': 'application/json' }).end(reply.body ?? '');
      return;
    }
    res.writeHead(200, { ...CORS, 'content-type': 'application/json' });
    res.end(JSON.stringify({ id: `c${index}`, object: 'chat.completion', choices: [{ index: 0, message: { role: 'assistant', content: reply.content }, finish_reason: 'stop' }] }));
  });
}
