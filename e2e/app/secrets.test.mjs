// The credential-store commands and the gateway host in the real app: the page reaches the system
// keyring only through secret_read / secret_write, and learns only the gateway's host.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchApp } from './lib/app.mjs';
import { keyringEntry } from './lib/keyring.mjs';

test('keys written from the page land in the keyring, read back, and are removed by an empty value', async () => {
  const app = await launchApp();
  try {
    const key = 'sk-ant-e2e-0123456789-"引号"';
    assert.deepEqual(await app.invoke('secret_write', { name: 'anthropic', value: key }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('secret_read', { name: 'anthropic' }), { ok: true, value: key });
    assert.equal(await keyringEntry('anthropic'), key);
    assert.deepEqual(await app.invoke('secret_read', { name: 'openai' }), { ok: true, value: '' }, 'no entry reads as ""');

    assert.deepEqual(await app.invoke('secret_write', { name: 'anthropic', value: '' }), { ok: true, value: null });
    assert.deepEqual(await app.invoke('secret_read', { name: 'anthropic' }), { ok: true, value: '' });
    assert.equal(await keyringEntry('anthropic'), null);

    const refused = [
      ['secret_read', { name: 'gateway' }, '密钥名称只能是 anthropic 或 openai'],
      ['secret_write', { name: 'Anthropic', value: 'x' }, '密钥名称只能是 anthropic 或 openai'],
      ['secret_read', {}, 'invalid args `name` for command `secret_read`: command secret_read missing required key name'],
      ['secret_write', { name: 'openai' }, 'invalid args `value` for command `secret_write`: command secret_write missing required key value'],
    ];
    for (const [name, args, error] of refused) {
      assert.deepEqual(await app.invoke(name, args), { ok: false, error, type: 'string' }, `${name} ${JSON.stringify(args)}`);
    }
    const wrongType = await app.invoke('secret_write', { name: 'openai', value: 42 });
    assert.equal(wrongType.ok, false);
    assert.match(wrongType.error, /^invalid args `value` for command `secret_write`: /);
    assert.equal(await keyringEntry('openai'), null, 'nothing was written by the refused calls');
  } finally {
    await app.close();
  }
});

test('without a session bus the commands say the keyring is not available, without the key', async () => {
  const app = await launchApp({ env: { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/kq-no-bus' } });
  try {
    const key = 'sk-never-shown-4242';
    for (const [name, args] of [
      ['secret_read', { name: 'openai' }],
      ['secret_write', { name: 'openai', value: key }],
    ]) {
      const reply = await app.invoke(name, args);
      assert.equal(reply.ok, false, name);
      assert.equal(reply.type, 'string');
      assert.match(reply.error, /^系统钥匙串不可用：\S/, name);
      assert.ok(!reply.error.includes(key) && !reply.error.includes('\n'), reply.error);
    }
  } finally {
    await app.close();
  }
});

test('gateway_host gives the host of the base address and never the access key', async () => {
  const accessKey = 'kqg_AbCdEfGhIjKlMnOpQrStUvWxYz012345';
  const cases = [
    ['https://relay.example.test:8443', { ok: true, value: 'relay.example.test:8443' }],
    ['https://relay.example.test/v1', null],
    ['http://relay.example.test', null],
  ];
  for (const [address, expected] of cases) {
    const app = await launchApp({ env: { KQ_GATEWAY_BASE_ADDRESS: address, KQ_GATEWAY_ACCESS_KEY: accessKey } });
    try {
      const reply = await app.invoke('gateway_host');
      if (expected) assert.deepEqual(reply, expected, address);
      else {
        assert.equal(reply.ok, false, address);
        assert.match(reply.error, /^AI 网关地址无效：/);
      }
      assert.ok(!JSON.stringify(reply).includes(accessKey));
    } finally {
      await app.close();
    }
  }
});
