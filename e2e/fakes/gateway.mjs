// A fake AI gateway on 127.0.0.1 for tests and benchmarks: HTTPS with a test CA made by openssl
// when it starts, plus the same answers over plain HTTP (the page's browser path /api/gateway).
//
//   import { startFakeGateway, sse } from '../fakes/gateway.mjs';
//   const gateway = await startFakeGateway({ pageDir, certDir });
//       pageDir: optional folder served for GET; certDir: optional folder that keeps the test CA and
//       certificate for later fakes (made there when missing), else a fresh CA in a temporary folder
//   gateway.baseAddress     'https://127.0.0.1:<port>'  (the relay's base address; POST /v1/chat)
//   gateway.caFile          PEM of the test CA, for SSL_CERT_FILE
//   gateway.httpOrigin      'http://127.0.0.1:<port>'   (POST /api/gateway/v1/chat, GET pageDir files)
//   gateway.silentAddress   'https://127.0.0.1:<port>'  accepts TCP and never says a word (connect time-outs)
//   gateway.closedAddress   'https://127.0.0.1:<port>'  nothing listens there
//   gateway.expiredAddress  'https://127.0.0.1:<port>'  the same answers under a certificate of the test CA that has expired
//   gateway.proxyAddress    'http://127.0.0.1:<port>'   an HTTP proxy that tunnels CONNECT to the fake;
//                           its CONNECT answer carries "x-gateway-model: from-proxy"; gateway.connects counts them
//   gateway.answer(...steps)   queues answers; each POST takes the next one, then the default
//   gateway.setDefault(step)   the answer when the queue is empty (at first: 200 {"text":"好","stop":"end_turn"})
//   gateway.requests        log of POSTs: { method, path, headers: {lower-case name: [values]}, bodyLength,
//                           bodySha256, body (text, only up to 1 MiB), connection (its number), secure, at,
//                           uploadMs: milliseconds from the end of the request's head to the end of its body }
//   gateway.connections     { https, http }: TCP connections accepted so far
//   gateway.waitForRequests(n)  resolves once n POSTs have been logged
//   gateway.reset()         empties the queue, the log and the counts
//   await gateway.close()   ends every socket and removes the CA folder
//
// A step is
//   { status = 200, headers = {name: value | [values]}, body: text | Buffer }     a whole answer
//       (body may also be { repeat: text, times: n }: the text n times over, with its Content-Length,
//       written as the client takes it, so a huge answer costs the fake no memory)
//       (any step may carry interim: [{ status: 100, headers }], heads written before its own)
//   { status = 200, headers, pieces: [...] }   a chunked answer; each piece is a text or Buffer (sent as
//       its own chunk), a function returning one (called when it is written), { wait: ms },
//       { repeat: text, times: n } (the text n times over, in chunks of about 64 KiB, as the client takes them),
//       { drop: true } (destroy the socket) or { stall: true } (never write another byte);
//       `trailers: {name: value}` go after the last chunk
//   { hang: true }                             read the request, never answer
//   (request) => step                          decide from the logged request
// Header values are written as UTF-8 bytes, so a non-ASCII value reaches the client as such.
// The fake never sends "100 Continue": a client that waits for one stalls (which tests look for).
// Answers keep the connection open for the next request unless the request says "Connection: close".
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync, existsSync, statSync } from 'node:fs';
import { connect as connectTcp, createServer as createTcpServer } from 'node:net';
import { tmpdir } from 'node:os';
import { extname, join, normalize, sep } from 'node:path';
import { createServer as createTlsServer } from 'node:tls';

/** The text of one server-sent event as the gateway writes it. */
export function sse(event, data) {
  return `event: ${event}\ndata: ${JSON.stringify(data)}\n\n`;
}

/** Makes a CA and a server certificate for 127.0.0.1 in `dir`; returns their file names. */
export function makeTestCertificates(dir) {
  const file = (name) => join(dir, name);
  const openssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  openssl('req', '-x509', ...ec, '-keyout', file('ca.key'), '-out', file('ca.pem'), '-days', '2',
    '-subj', '/CN=Kestal Quob test CA', '-addext', 'basicConstraints=critical,CA:TRUE',
    '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
  openssl('req', ...ec, '-keyout', file('server.key'), '-out', file('server.csr'), '-subj', '/CN=127.0.0.1');
  writeFileSync(file('server.ext'),
    'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nkeyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n');
  openssl('x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'),
    '-CAcreateserial', '-out', file('server.pem'), '-days', '2', '-extfile', file('server.ext'));
  makeExpiredCertificate(dir);
  return { caFile: file('ca.pem'), keyFile: file('server.key'), certFile: file('server.pem'), expiredFile: file('expired.pem') };
}

// The server's certificate again, valid until a day before it was made.
function makeExpiredCertificate(dir) {
  const file = (name) => join(dir, name);
  execFileSync('openssl', ['x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', file('ca.key'),
    '-CAcreateserial', '-out', file('expired.pem'), '-days', '-1', '-extfile', file('server.ext')],
  { stdio: ['ignore', 'ignore', 'pipe'] });
}

const defaultStep = { status: 200, headers: { 'content-type': 'application/json' }, body: '{"text":"好","stop":"end_turn"}' };
const reasons = { 100: 'Continue', 200: 'OK', 302: 'Found', 400: 'Bad Request', 401: 'Unauthorized', 404: 'Not Found', 413: 'Payload Too Large',
  429: 'Too Many Requests', 500: 'Internal Server Error', 502: 'Bad Gateway', 503: 'Service Unavailable' };
const pageTypes = { '.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.mjs': 'text/javascript',
  '.css': 'text/css', '.json': 'application/json', '.wasm': 'application/wasm', '.png': 'image/png',
  '.jpg': 'image/jpeg', '.svg': 'image/svg+xml', '.onnx': 'application/octet-stream' };
const keptBody = 1 << 20;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Writes and waits until the socket has taken it (or has gone): no answer piles up in the fake.
function send(socket, bytes) {
  return new Promise((resolve) => {
    if (socket.destroyed) return resolve(false);
    const done = () => {
      socket.off('close', done);
      socket.off('drain', done);
      resolve(!socket.destroyed);
    };
    if (socket.write(bytes)) return resolve(true);
    socket.once('drain', done);
    socket.once('close', done);
  });
}

const isRepeat = (value) => value !== null && typeof value === 'object' && !Buffer.isBuffer(value)
  && typeof value.repeat === 'string';

// The pieces of { repeat, times }: whole copies of the text, about 64 KiB at a time.
function* repeated({ repeat, times }) {
  const one = Buffer.from(repeat, 'utf8');
  const per = Math.max(1, Math.floor((1 << 16) / Math.max(1, one.length)));
  const block = Buffer.concat(Array(Math.min(per, times)).fill(one));
  for (let left = times; left > 0; left -= per) yield left >= per ? block : block.subarray(0, left * one.length);
}

function listen(server) {
  return new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => resolve(server.address().port));
  });
}

function freePort() {
  const server = createTcpServer();
  return listen(server).then((port) => new Promise((r) => server.close(() => r(port))));
}

function headBytes(status, headers, extra) {
  let head = `HTTP/1.1 ${status} ${reasons[status] ?? 'Status'}\r\n`;
  for (const [name, value] of Object.entries(headers ?? {})) {
    for (const one of Array.isArray(value) ? value : [value]) head += `${name}: ${one}\r\n`;
  }
  for (const [name, value] of extra) head += `${name}: ${value}\r\n`;
  return Buffer.from(head + '\r\n', 'utf8');
}

export async function startFakeGateway({ pageDir, certDir } = {}) {
  const dir = certDir ?? mkdtempSync(join(tmpdir(), 'kq-fake-gateway-'));
  const certs = certDir && existsSync(join(certDir, 'server.pem'))
    ? { caFile: join(dir, 'ca.pem'), keyFile: join(dir, 'server.key'), certFile: join(dir, 'server.pem'),
      expiredFile: join(dir, 'expired.pem') }
    : makeTestCertificates(dir);
  if (!existsSync(certs.expiredFile)) makeExpiredCertificate(dir);
  const queue = [];
  let fallback = defaultStep;
  const requests = [];
  const connections = { https: 0, http: 0 };
  const sockets = new Set();
  let waiters = [];
  let closing = false;

  const logged = () => {
    waiters = waiters.filter((w) => (requests.length >= w.count ? (w.resolve(), false) : true));
  };

  async function answer(socket, request) {
    let step = queue.length > 0 ? queue.shift() : fallback;
    if (typeof step === 'function') step = await step(request);
    const keepAlive = !/close/i.test(request.headers.connection?.[0] ?? '');
    const connectionHeader = [['connection', keepAlive ? 'keep-alive' : 'close']];
    if (step.hang) return 'hold';
    for (const head of step.interim ?? []) socket.write(headBytes(head.status, head.headers, []));
    if (step.pieces) {
      socket.write(headBytes(step.status ?? 200, step.headers, [['transfer-encoding', 'chunked'], ...connectionHeader]));
      for (let piece of step.pieces) {
        if (socket.destroyed) return 'end';
        if (piece && piece.wait !== undefined) {
          await sleep(piece.wait);
          continue;
        }
        if (piece && piece.drop) {
          await new Promise((r) => socket.write('', r)); // what was written goes out first
          socket.destroy();
          return 'end';
        }
        if (piece && piece.stall) return 'hold';
        if (isRepeat(piece)) {
          for (const bytes of repeated(piece)) {
            const chunk = Buffer.concat([Buffer.from(bytes.length.toString(16) + '\r\n'), bytes, Buffer.from('\r\n')]);
            if (!(await send(socket, chunk))) return 'end';
          }
          continue;
        }
        if (typeof piece === 'function') piece = piece();
        const bytes = Buffer.isBuffer(piece) ? piece : Buffer.from(piece, 'utf8');
        if (bytes.length > 0) socket.write(Buffer.concat([Buffer.from(bytes.length.toString(16) + '\r\n'), bytes, Buffer.from('\r\n')]));
      }
      const trailers = Object.entries(step.trailers ?? {}).map(([name, value]) => `${name}: ${value}\r\n`).join('');
      socket.write(`0\r\n${trailers}\r\n`);
    } else if (isRepeat(step.body)) {
      const length = Buffer.byteLength(step.body.repeat) * step.body.times;
      await send(socket, headBytes(step.status ?? 200, step.headers, [['content-length', length], ...connectionHeader]));
      for (const bytes of repeated(step.body)) {
        if (!(await send(socket, bytes))) return 'end';
      }
    } else {
      const body = Buffer.isBuffer(step.body) ? step.body : Buffer.from(step.body ?? '', 'utf8');
      socket.write(Buffer.concat([headBytes(step.status ?? 200, step.headers, [['content-length', body.length], ...connectionHeader]), body]));
    }
    return keepAlive ? 'again' : 'end';
  }

  function servePage(socket, path) {
    const file = pageDir ? normalize(join(pageDir, decodeURIComponent(path.split('?')[0]))) : null;
    const inside = file && (file + sep).startsWith(normalize(pageDir) + sep) || file === normalize(pageDir);
    const target = inside && existsSync(file) && statSync(file).isDirectory() ? join(file, 'index.html') : file;
    if (!inside || !existsSync(target) || !statSync(target).isFile()) {
      socket.write(headBytes(404, {}, [['content-length', 0]]));
      return;
    }
    const body = readFileSync(target);
    socket.write(Buffer.concat([headBytes(200, { 'content-type': pageTypes[extname(target)] ?? 'application/octet-stream' },
      [['content-length', body.length]]), body]));
  }

  // One connection: requests one after another (keep-alive), each parsed by hand so the log sees
  // every header as sent, doubled ones included.
  function handle(socket, secure) {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    const number = secure ? ++connections.https : ++connections.http;
    let pending = Buffer.alloc(0);
    let current = null; // { request, remaining, hash, chunks }
    let busy = false;

    const finishBody = async () => {
      const { request, hash, chunks, started: current_started } = current;
      current = null;
      request.bodySha256 = hash.digest('hex');
      request.uploadMs = performance.now() - current_started;
      if (request.bodyLength <= keptBody) request.body = Buffer.concat(chunks).toString('utf8');
      requests.push(request);
      logged();
      busy = true;
      const next = await answer(socket, request).catch(() => 'end');
      if (next === 'hold') return; // stays busy: nothing more is read or written on this socket
      busy = false;
      if (next === 'end') {
        if (!socket.destroyed) socket.end();
        return;
      }
      pump();
    };

    const pump = () => {
      while (!busy && !socket.destroyed) {
        if (current) {
          const take = Math.min(current.remaining, pending.length);
          if (take > 0) {
            const part = pending.subarray(0, take);
            current.hash.update(part);
            if (current.request.bodyLength <= keptBody) current.chunks.push(Buffer.from(part));
            current.remaining -= take;
            pending = pending.subarray(take);
          }
          if (current.remaining > 0) return;
          finishBody();
          return;
        }
        const end = pending.indexOf('\r\n\r\n');
        if (end === -1) return;
        const lines = pending.subarray(0, end).toString('latin1').split('\r\n');
        pending = pending.subarray(end + 4);
        const [method, path] = lines[0].split(' ');
        const headers = {};
        for (const line of lines.slice(1)) {
          const colon = line.indexOf(':');
          const name = line.slice(0, colon).trim().toLowerCase();
          (headers[name] ??= []).push(line.slice(colon + 1).trim());
        }
        if (method !== 'POST') {
          servePage(socket, path);
          continue;
        }
        const bodyLength = Number(headers['content-length']?.[0] ?? 0);
        current = {
          request: { method, path, headers, bodyLength, bodySha256: '', connection: number, secure, at: Date.now() },
          remaining: bodyLength,
          started: performance.now(),
          hash: createHash('sha256'),
          chunks: [],
        };
      }
    };
    socket.on('data', (data) => {
      pending = pending.length ? Buffer.concat([pending, data]) : data;
      pump();
    });
  }

  const https = createTlsServer({ key: readFileSync(certs.keyFile), cert: readFileSync(certs.certFile) },
    (socket) => handle(socket, true));
  https.on('tlsClientError', () => {});
  const expired = createTlsServer({ key: readFileSync(certs.keyFile), cert: readFileSync(certs.expiredFile) },
    (socket) => handle(socket, true));
  expired.on('tlsClientError', () => {});
  const http = createTcpServer((socket) => handle(socket, false));
  const silent = createTcpServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
  });
  let connects = 0;
  const proxy = createTcpServer((client) => {
    sockets.add(client);
    client.on('close', () => sockets.delete(client));
    client.on('error', () => {});
    let head = Buffer.alloc(0);
    const onData = (data) => {
      head = Buffer.concat([head, data]);
      const end = head.indexOf('\r\n\r\n');
      if (end === -1) return;
      client.off('data', onData);
      const [method, target] = head.subarray(0, end).toString('latin1').split(' ');
      if (method !== 'CONNECT' || target !== `127.0.0.1:${httpsPort}`) {
        client.end('HTTP/1.1 403 Forbidden\r\ncontent-length: 0\r\n\r\n');
        return;
      }
      connects += 1;
      const upstream = connectTcp(httpsPort, '127.0.0.1', () => {
        client.write('HTTP/1.1 200 Connection established\r\nx-gateway-model: from-proxy\r\n\r\n');
        const rest = head.subarray(end + 4);
        if (rest.length) upstream.write(rest);
        client.pipe(upstream).pipe(client);
      });
      sockets.add(upstream);
      upstream.on('close', () => sockets.delete(upstream));
      upstream.on('error', () => client.destroy());
    };
    client.on('data', onData);
  });
  const [httpsPort, httpPort, silentPort, proxyPort, closedPort, expiredPort] =
    [await listen(https), await listen(http), await listen(silent), await listen(proxy), await freePort(), await listen(expired)];

  return {
    baseAddress: `https://127.0.0.1:${httpsPort}`,
    httpOrigin: `http://127.0.0.1:${httpPort}`,
    silentAddress: `https://127.0.0.1:${silentPort}`,
    closedAddress: `https://127.0.0.1:${closedPort}`,
    expiredAddress: `https://127.0.0.1:${expiredPort}`,
    proxyAddress: `http://127.0.0.1:${proxyPort}`,
    get connects() {
      return connects;
    },
    caFile: certs.caFile,
    requests,
    connections,
    answer(...steps) {
      queue.push(...steps);
    },
    setDefault(step) {
      fallback = step;
    },
    waitForRequests(count) {
      return new Promise((resolve) => {
        waiters.push({ count, resolve });
        logged();
      });
    },
    reset() {
      queue.length = 0;
      requests.length = 0;
      connections.https = 0;
      connections.http = 0;
      connects = 0;
      fallback = defaultStep;
    },
    async close() {
      if (closing) return;
      closing = true;
      for (const socket of sockets) socket.destroy();
      await Promise.all([https, http, silent, proxy, expired].map((s) => new Promise((r) => s.close(() => r()))));
      if (!certDir) rmSync(dir, { recursive: true, force: true });
    },
  };
}
