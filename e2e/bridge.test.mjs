// The command bridge from the page of the real window: the key vault through the test session's
// keyring, the messages for bad arguments and unknown names, this launch's token, pages and frames
// of another origin, and the key staying out of the application's output and files.
import assert from 'node:assert/strict';
import { randomBytes } from 'node:crypto';
import { readdirSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { launchDrivenApp } from './lib/app.mjs';
import { invoke, postRaw } from './lib/bridge.mjs';
import { fixture } from './lib/fixture.mjs';
import { startGateway } from './lib/gateway.mjs';
import { findSecretItems } from './lib/keyring.mjs';
import { APP_ORIGIN, requireTestSession } from './lib/session.mjs';
import { requestClose, waitForWindow } from './lib/x11.mjs';

requireTestSession();

const VERSION = '0.1.3';
const KEY_ITEM = { target: 'tarvo-key.tarvolink-desktop' };
const ENTRY = `${APP_ORIGIN}/index.html`;

// Every key of this run carries the marker, so that a copy of one is found in any output or file.
const marker = `e2e${randomBytes(8).toString('hex')}`;
const keys = {
  blanksAndNonAscii: `  ${marker} ключ ünïcödé 🔑 \t `,
  plain: `${marker}-plain`,
};

const resolves = (value) => ({ ok: value });
const rejects = (message) => ({ err: message, type: 'string' });

async function setKnownKey(session, key) {
  assert.deepEqual(await invoke(session, 'set_key', { key }), resolves(null));
  assert.deepEqual(await invoke(session, 'get_key'), resolves(key));
}

describe('the command bridge, from the page', { timeout: 120_000 }, () => {
  // A page of another origin: the demo gateway, on a free port of its own (not the one the page
  // calls, which these tests do not need).
  const gateway = fixture(() => startGateway({ port: 0 }), (g) => g.stop());
  const driven = fixture(() => launchDrivenApp(), (app) => app.close());
  after(async () => {
    try {
      await driven.release();
    } finally {
      await gateway.release();
    }
  });

  test('app_version answers the version of the build', async () => {
    const { session } = await driven.get();
    assert.deepEqual(await invoke(session, 'app_version'), resolves(VERSION));
  });

  test('set_key, get_key and delete_key go through the keyring, the key kept exactly', async () => {
    const { session } = await driven.get();
    for (const key of [keys.blanksAndNonAscii, keys.plain]) {
      assert.deepEqual(await invoke(session, 'set_key', { key }), resolves(null), JSON.stringify(key));
      const items = await findSecretItems(KEY_ITEM);
      assert.equal(items.length, 1, `one keyring item for the key, found ${JSON.stringify(items)}`);
      assert.equal(items[0].attributes.user, 'tarvo-key');
      assert.deepEqual(await invoke(session, 'get_key'), resolves(key));
      // Arguments get_key does not take change nothing.
      assert.deepEqual(await invoke(session, 'get_key', { key: 'other', extra: [1, 2] }), resolves(key));
    }
    assert.deepEqual(await invoke(session, 'delete_key'), resolves(null));
    assert.deepEqual(await findSecretItems(KEY_ITEM), []);
    assert.deepEqual(await invoke(session, 'get_key'), resolves(''));
  });

  const badArgs = [
    { args: {}, message: 'command set_key missing required key key' },
    { args: { key: 5 }, message: 'invalid type: integer `5`, expected a string' },
    { args: { key: null }, message: 'invalid type: null, expected a string' },
    { args: { key: true }, message: 'invalid type: boolean `true`, expected a string' },
    { args: { key: ['a'] }, message: 'invalid type: sequence, expected a string' },
    { args: { key: { a: 1 } }, message: 'invalid type: map, expected a string' },
  ];
  test('set_key with a missing or mistyped key is refused with the decoding message and stores nothing', async () => {
    const { session } = await driven.get();
    await setKnownKey(session, keys.plain);
    try {
      for (const c of badArgs) {
        assert.deepEqual(await invoke(session, 'set_key', c.args),
          rejects(`invalid args \`key\` for command \`set_key\`: ${c.message}`), JSON.stringify(c.args));
      }
      assert.deepEqual(await invoke(session, 'get_key'), resolves(keys.plain));
      assert.equal((await findSecretItems(KEY_ITEM)).length, 1);
    } finally {
      await invoke(session, 'delete_key');
    }
  });

  test('a command name is matched exactly: other spellings are not found', async () => {
    const { session } = await driven.get();
    for (const name of ['Get_Key', 'GET_KEY', 'get_key ', 'getKey']) {
      assert.deepEqual(await invoke(session, name), rejects(`Command ${name} not found`), JSON.stringify(name));
    }
  });

  test('calls without this launch\'s token get no answer and change nothing', async () => {
    const { session } = await driven.get();
    await setKnownKey(session, keys.plain);
    try {
      const forged = [
        { cmd: 'app_version', args: {}, token: 'x'.repeat(20) },
        { cmd: 'set_key', args: { key: 'forged' }, token: '0123456789abcdefghij' },
        { cmd: 'delete_key', args: {}, token: '' },
        { cmd: 'delete_key', args: {} },
        { cmd: 'delete_key', args: {}, token: null },
        { cmd: 'delete_key', args: {}, token: 12345 },
      ].map((m) => JSON.stringify(m));
      forged.push('{"cmd":"app_version"', 'app_version', JSON.stringify({ cmd: 'app_version', args: {}, token: { toString: 'x' } }));
      const answers = await postRaw(session, forged, { waitMs: 1000 });
      assert.deepEqual(answers, forged.map(() => ({ answered: false })), JSON.stringify(answers.map((a, i) => [forged[i], a])));
      // Nothing of them was carried out, and the bridge still answers the page.
      assert.deepEqual(await invoke(session, 'get_key'), resolves(keys.plain));
      assert.deepEqual(await invoke(session, 'app_version'), resolves(VERSION));
    } finally {
      await invoke(session, 'delete_key');
    }
  });

  test('a page of another origin in the view is refused every command', async () => {
    const gw = await gateway.get();
    const { session } = await driven.get();
    await setKnownKey(session, keys.plain);
    const foreign = `${gw.url}/health`;
    try {
      await session.command('POST', '/url', { url: foreign });
      const page = await session.execute(() => ({ origin: location.origin, bridge: typeof window.__TARVO__ }));
      assert.equal(page.origin, new URL(foreign).origin);
      // The bridge script runs in every top-level document; the host refuses by the view's address.
      assert.equal(page.bridge, 'object', 'the bridge script was not injected into the foreign page');
      for (const [cmd, args] of [['app_version', {}], ['get_key', {}], ['set_key', { key: 'forged' }], ['delete_key', {}]]) {
        assert.deepEqual(await invoke(session, cmd, args), rejects(`Command ${cmd} not allowed by ACL`), cmd);
      }
    } finally {
      await session.command('POST', '/url', { url: ENTRY });
      await session.waitForScript(() => (document.getElementById('root')?.childElementCount ?? 0) > 0,
        { timeout: 15_000, what: 'the entry document to render again' });
    }
    try {
      assert.deepEqual(await invoke(session, 'get_key'), resolves(keys.plain), 'a call from the foreign page changed the key');
    } finally {
      await invoke(session, 'delete_key');
    }
  });

  test('a frame of another origin gets no bridge and no answer from the transport', async () => {
    const gw = await gateway.get();
    const { session } = await driven.get();
    const frame = await session.executeAsync((src) => new Promise((resolve, reject) => {
      const f = document.createElement('iframe');
      f.id = 'e2e-frame';
      f.src = src;
      f.onload = () => resolve(f);
      f.onerror = () => reject(new Error(`the frame ${src} did not load`));
      document.body.append(f);
    }), `${gw.url}/health`);
    try {
      await session.command('POST', '/frame', { id: frame });
      const inFrame = await session.execute(() => ({
        origin: location.origin,
        bridge: typeof window.__TARVO__,
        transport: typeof window.webkit?.messageHandlers?.tarvo?.postMessage,
      }));
      assert.equal(inFrame.origin, gw.url);
      assert.equal(inFrame.bridge, 'undefined', 'the bridge (and its token) reached a frame');
      if (inFrame.transport === 'function') {
        const answers = await postRaw(session, [JSON.stringify({ cmd: 'app_version', args: {}, token: 'x'.repeat(20) })]);
        assert.deepEqual(answers, [{ answered: false }]);
      }
    } finally {
      await session.command('POST', '/frame/parent', {});
      await session.execute(() => document.getElementById('e2e-frame')?.remove());
    }
    assert.deepEqual(await invoke(session, 'app_version'), resolves(VERSION));
  });
});

/** Regular files under `dir`, leaving out the folders in `skip` (absolute paths). */
function filesUnder(dir, skip) {
  const out = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name);
    if (skip.includes(full)) continue;
    if (entry.isDirectory()) out.push(...filesUnder(full, skip));
    else if (entry.isFile()) out.push(full);
  }
  return out;
}

describe('the key outside the keyring', { timeout: 60_000 }, () => {
  const started = [];
  after(async () => {
    for (const app of started) await app.close();
  });

  test('appears in none of the application\'s output and none of the session\'s files', async () => {
    const app = await launchDrivenApp();
    started.push(app);
    const { session } = app;
    const key = keys.blanksAndNonAscii;
    await setKnownKey(session, key);
    assert.deepEqual(await invoke(session, 'delete_key'), resolves(null));
    // Ended as a user ends it, so that whatever the web view keeps on disk is written.
    await requestClose(await waitForWindow({ pid: app.pid }));
    const exit = await app.child.waitExit(10_000, 'the application to end after its window was closed');

    for (const [stream, text] of Object.entries(app.output)) {
      assert.ok(!text.includes(marker), `the key appeared on the application's ${stream}:\n${text}`);
    }
    // HOME, the XDG folders and the runtime folder of this session; the keyring's own files aside.
    const root = process.env.TARVO_SESSION_ROOT;
    assert.ok(root, 'TARVO_SESSION_ROOT is not set: not inside scripts/with-test-session');
    const keyringDir = path.join(process.env.XDG_DATA_HOME ?? path.join(root, 'data'), 'keyrings');
    const needles = [Buffer.from(marker, 'utf8'), Buffer.from(marker, 'utf16le')];
    const files = filesUnder(root, [keyringDir]);
    assert.ok(files.length > 0, `no files under ${root}`);
    const holding = files.filter((file) => {
      let bytes;
      try {
        bytes = readFileSync(file);
      } catch {
        return false; // gone meanwhile, or not readable: a socket's leftovers
      }
      return needles.some((n) => bytes.includes(n));
    });
    assert.deepEqual(holding, [], 'files outside the keyring hold the key');
    // Last, so that a bad ending does not hide what the checks above found.
    assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null }, `stderr: ${app.child.stderr}`);
  });
});
