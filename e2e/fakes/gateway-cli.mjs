// The fake gateway for programs that are not JavaScript (the native tests): started as a child,
// it prints one JSON line with its addresses and then answers one JSON line per command line:
//   {"answer": [step, ...]}   queue answers      {"default": step}   the answer when none is queued
//   {"requests": true}        -> {"requests": [...], "connections": {...}, "connects": n}
//   {"reset": true}
// Steps are those of gateway.mjs written as JSON: a body or piece may be {"base64": "..."}.
// It ends when its standard input closes. "--certs DIR" keeps the test CA in DIR for later fakes.
import { createInterface } from 'node:readline';
import { startFakeGateway } from './gateway.mjs';

const certs = process.argv.indexOf('--certs');
const gateway = await startFakeGateway({ certDir: certs > 0 ? process.argv[certs + 1] : undefined });
const bytes = (value) => (value && typeof value === 'object' && typeof value.base64 === 'string'
  ? Buffer.from(value.base64, 'base64') : value);
const step = (s) => ({ ...s, body: bytes(s.body), pieces: s.pieces?.map(bytes) });

const say = (value) => process.stdout.write(JSON.stringify(value) + '\n');
say({
  baseAddress: gateway.baseAddress, caFile: gateway.caFile, httpOrigin: gateway.httpOrigin,
  silentAddress: gateway.silentAddress, closedAddress: gateway.closedAddress, proxyAddress: gateway.proxyAddress,
  expiredAddress: gateway.expiredAddress,
});
const lines = createInterface({ input: process.stdin });
for await (const line of lines) {
  if (!line.trim()) continue;
  const command = JSON.parse(line);
  if (command.answer) gateway.answer(...command.answer.map(step));
  if (command.default) gateway.setDefault(step(command.default));
  if (command.reset) gateway.reset();
  if (command.requests) {
    say({ requests: gateway.requests, connections: gateway.connections, connects: gateway.connects });
  } else {
    say({ ok: true });
  }
}
await gateway.close();
process.exit(0);
