// The command bridge from the page of the real window: the key vault through the test session's
// keyring, the messages for bad arguments and unknown names, this launch's token, pages and frames
// of another origin, and the key staying out of the application's output and files.
import assert from 'node:assert/strict'
import { randomBytes } from 'node:crypto'
import { readdirSync, readFileSync } from 'node:fs'
import path from 'node:path'
import { after, describe, test } from 'node:test'
import { launchDrivenApp } from './lib/app.mjs'
import { captureToken, invoke, postRaw } from './lib/bridge.mjs'
import { fixture } from './lib/fixture.mjs'
import { gatewayAndApp } from './lib/gateway-and-app.mjs'
import { findSecretItems, keyringPid } from './lib/keyring.mjs'
import { APP_ORIGIN, appPath, requireTestSession } from './lib/session.mjs'
import { Child } from './lib/process.mjs'
import { pointerDown, pointerTo, pointerUp, requestClose, waitForWindow, windowGeometry } from './lib/x11.mjs'

requireTestSession()

const VERSION = '0.1.3'
const KEY_ITEM = { target: 'tarvo-key.tarvolink-desktop' }
const ENTRY = `${APP_ORIGIN}/index.html`

// Every key of this run carries the marker, so that a copy of one is found in any output or file.
const marker = `e2e${randomBytes(8).toString('hex')}`
const keys = {
  blanksAndNonAscii: `  ${marker} ключ ünïcödé 🔑 \t `,
  plain: `${marker}-plain`,
}

const resolves = (value) => ({ ok: value })
const rejects = (message) => ({ err: message, type: 'string' })

async function setKnownKey(session, key) {
  assert.deepEqual(await invoke(session, 'set_key', { key }), resolves(null))
  assert.deepEqual(await invoke(session, 'get_key'), resolves(key))
}

describe('the command bridge, from the page', { timeout: 120_000 }, () => {
  // A page of another origin: the demo gateway, on a free port of its own (not the one the page
  // calls, which these tests do not need).
  const { gateway, driven } = gatewayAndApp({ gatewayPort: 0, open: launchDrivenApp })

  test('app_version answers the version of the build', async () => {
    const { session } = await driven.get()
    assert.deepEqual(await invoke(session, 'app_version'), resolves(VERSION))
  })

  test('set_key, get_key and delete_key go through the keyring, the key kept exactly', async () => {
    const { session } = await driven.get()
    for (const key of [keys.blanksAndNonAscii, keys.plain]) {
      assert.deepEqual(await invoke(session, 'set_key', { key }), resolves(null), JSON.stringify(key))
      const items = await findSecretItems(KEY_ITEM)
      assert.equal(items.length, 1, `one keyring item for the key, found ${JSON.stringify(items)}`)
      assert.equal(items[0].attributes.user, 'tarvo-key')
      assert.deepEqual(await invoke(session, 'get_key'), resolves(key))
      // Arguments get_key does not take change nothing.
      assert.deepEqual(await invoke(session, 'get_key', { key: 'other', extra: [1, 2] }), resolves(key))
    }
    assert.deepEqual(await invoke(session, 'delete_key'), resolves(null))
    assert.deepEqual(await findSecretItems(KEY_ITEM), [])
    assert.deepEqual(await invoke(session, 'get_key'), resolves(''))
  })

  const badArgs = [
    { args: {}, message: 'command set_key missing required key key' },
    { args: { key: 5 }, message: 'invalid type: integer `5`, expected a string' },
    { args: { key: null }, message: 'invalid type: null, expected a string' },
    { args: { key: true }, message: 'invalid type: boolean `true`, expected a string' },
    { args: { key: ['a'] }, message: 'invalid type: sequence, expected a string' },
    { args: { key: { a: 1 } }, message: 'invalid type: map, expected a string' },
  ]
  test('set_key with a missing or mistyped key is refused with the decoding message and stores nothing', async () => {
    const { session } = await driven.get()
    await setKnownKey(session, keys.plain)
    try {
      for (const c of badArgs) {
        assert.deepEqual(
          await invoke(session, 'set_key', c.args),
          rejects(`invalid args \`key\` for command \`set_key\`: ${c.message}`),
          JSON.stringify(c.args),
        )
      }
      assert.deepEqual(await invoke(session, 'get_key'), resolves(keys.plain))
      assert.equal((await findSecretItems(KEY_ITEM)).length, 1)
    } finally {
      await invoke(session, 'delete_key')
    }
  })

  test('a command name is matched exactly: other spellings are not found', async () => {
    const { session } = await driven.get()
    for (const name of ['Get_Key', 'GET_KEY', 'get_key ', 'getKey']) {
      assert.deepEqual(await invoke(session, name), rejects(`Command ${name} not found`), JSON.stringify(name))
    }
  })

  test("calls without this launch's token get no answer and change nothing", async () => {
    const { session } = await driven.get()
    await setKnownKey(session, keys.plain)
    try {
      // The page's own scripts reach the host only through the injected bridge.
      assert.equal(await session.execute(() => typeof window.webkit?.messageHandlers?.tarvo), 'undefined')
      const deep = (n) => '['.repeat(n) + ']'.repeat(n)
      const forged = [
        { cmd: 'app_version', args: '{}', token: 'x'.repeat(20) },
        { cmd: 'set_key', args: '{"key":"forged"}', token: '0123456789abcdefghij' },
        { cmd: 'delete_key', args: '{}', token: '' },
        { cmd: 'delete_key', args: '{}' },
        { cmd: 'delete_key', args: '{}', token: null },
        { cmd: 'delete_key', args: '{}', token: 12345 },
      ].map((m) => JSON.stringify(m))
      forged.push(
        '{"cmd":"app_version"',
        'app_version',
        JSON.stringify({ cmd: 'app_version', args: {}, token: { toString: 'x' } }),
        // Deep nesting once ended the host before any token was looked at.
        `{"cmd":"delete_key","token":"${'x'.repeat(20)}","args":${deep(100_000)}}`,
        JSON.stringify({ cmd: 'delete_key', token: 'x'.repeat(20), args: deep(100_000) }),
        JSON.stringify({ cmd: 'delete_key', token: 'x'.repeat(20), args: `"${'a'.repeat(17 << 20)}"` }),
      )
      const answers = await postRaw(session, forged, { waitMs: 1500 })
      assert.deepEqual(
        answers,
        forged.map(() => ({ answered: false })),
        JSON.stringify(answers.map((a, i) => [forged[i].slice(0, 80), a])),
      )
      // Nothing of them was carried out, and the bridge still answers the page.
      assert.deepEqual(await invoke(session, 'get_key'), resolves(keys.plain))
      assert.deepEqual(await invoke(session, 'app_version'), resolves(VERSION))
    } finally {
      await invoke(session, 'delete_key')
    }
  })

  test("a call with this launch's token is answered once, even when its arguments cannot be decoded", async () => {
    const { session } = await driven.get()
    // A lone surrogate survives the page's JSON but no strict decoder.
    const lone = await session.executeAsync(() =>
      window.__TARVO__.invoke('set_key', { key: 'a\ud800b' }).then(
        (ok) => ({ ok }),
        (err) => ({ err }),
      ),
    )
    assert.match(String(lone.err), /^invalid args: .*surrogate/, JSON.stringify(lone))
    const deep = await session.executeAsync(() => {
      let args = {}
      for (let i = 0; i < 1000; i += 1) args = { a: args }
      return window.__TARVO__.invoke('app_version', args).then(
        (ok) => ({ ok }),
        (err) => ({ err }),
      )
    })
    assert.deepEqual(deep, { err: 'invalid args: nested more than 128 levels' })
    assert.deepEqual(await invoke(session, 'get_key'), resolves(''), 'nothing was stored')
    // Exit codes beyond 32 bits are refused, not wrapped.
    for (const code of [2 ** 31, -(2 ** 31) - 1, 2 ** 32]) {
      assert.deepEqual(
        await invoke(session, 'app_exit', { code }),
        rejects(`invalid args \`code\` for command \`app_exit\`: invalid value: integer \`${code}\`, expected i32`),
      )
    }
    assert.deepEqual(await invoke(session, 'app_version'), resolves(VERSION))
  })

  test('the view stays on the application: other addresses, files and new windows are refused', async () => {
    const gw = await gateway.get()
    const { session } = await driven.get()
    await gw.clearRequests()
    const foreign = `${gw.url}/health?e2e=navigation`
    // What a script, a dropped file or link, a form and window.open would each do.
    await session.execute((address) => {
      const form = document.createElement('form')
      form.action = address
      form.method = 'get'
      document.body.append(form)
      window.open(address, '_blank')
      setTimeout(() => {
        location.href = 'file:///etc/hostname'
      }, 50)
      setTimeout(() => {
        location.href = address
      }, 100)
      setTimeout(() => form.submit(), 150)
    }, foreign)
    await new Promise((r) => setTimeout(r, 1500))
    const page = await session.execute(() => ({ href: location.href, bridge: typeof window.__TARVO__ }))
    assert.deepEqual(page, { href: ENTRY, bridge: 'object' })
    assert.deepEqual(
      (await gw.requests()).filter((r) => r.url.includes('e2e=navigation')),
      [],
      'the outside address was loaded',
    )
    assert.deepEqual(await invoke(session, 'app_version'), resolves(VERSION))
  })

  test('a file or link dropped on the window neither navigates nor reaches the page', async () => {
    const gw = await gateway.get()
    const { session, pid } = await driven.get()
    await gw.clearRequests()
    await session.execute(() => {
      window.__e2eDrops = []
      for (const type of ['dragenter', 'dragover', 'drop'])
        addEventListener(type, (e) => window.__e2eDrops.push(type), true)
    })
    const win = await waitForWindow({ pid })
    const g = await windowGeometry(win)
    for (const uri of ['file:///etc/hostname', `${gw.url}/health?e2e=drop`]) {
      const source = new Child('drag source', path.join(path.dirname(appPath()), 'drag_source'), [uri])
      try {
        await source.waitForLine(/^ready$/m, 10_000, 'the drag source window')
        const sourceWin = await waitForWindow({ pid: source.pid, title: 'drag source' })
        const s = await windowGeometry(sourceWin)
        // Press in the source, travel over the application's view in steps, release there.
        await pointerTo(s.x + 100, s.y + 100)
        await pointerDown()
        for (let i = 1; i <= 12; i += 1) {
          await pointerTo(
            s.x + 100 + ((g.x + g.width / 2 - s.x - 100) * i) / 12,
            s.y + 100 + ((g.y + g.height / 2 - s.y - 100) * i) / 12,
          )
          await new Promise((r) => setTimeout(r, 40))
        }
        await new Promise((r) => setTimeout(r, 300))
        await pointerUp()
        await new Promise((r) => setTimeout(r, 1500))
      } finally {
        await source.stop()
      }
      assert.equal(await session.execute(() => location.href), ENTRY, `dropping ${uri}`)
    }
    assert.deepEqual(await session.execute(() => window.__e2eDrops), [], 'the page saw the drag')
    assert.deepEqual(
      (await gw.requests()).filter((r) => r.url.includes('e2e=drop')),
      [],
    )
    assert.deepEqual(await invoke(session, 'app_version'), resolves(VERSION))
  })

  test("a frame of another origin reaches no bridge, even with this launch's token", async () => {
    const { session } = await driven.get()
    await setKnownKey(session, keys.plain)
    const token = await captureToken(session)
    assert.equal(typeof token, 'string')
    assert.equal(token.length, 20)
    // A sandboxed frame has an origin of its own; it is handed the token as a leak would hand it.
    const frame = await session.executeAsync(
      () =>
        new Promise((resolve) => {
          const f = document.createElement('iframe')
          f.id = 'e2e-frame'
          f.sandbox = 'allow-scripts'
          f.srcdoc = '<p>frame</p>'
          f.onload = () => resolve(f)
          document.body.append(f)
        }),
    )
    try {
      await session.command('POST', '/frame', { id: frame })
      const tried = await session.executeAsync(
        (tok) =>
          new Promise((resolve) => {
            const message = JSON.stringify({ cmd: 'set_key', token: tok, args: JSON.stringify({ key: 'from-frame' }) })
            const legacy = JSON.stringify({ cmd: 'set_key', token: tok, args: { key: 'from-frame' } })
            const seen = { origin: location.origin, bridge: typeof window.__TARVO__, answers: [] }
            const note = (how) => (value) => seen.answers.push([how, String(value)])
            const handler = window.webkit?.messageHandlers?.tarvo
            if (handler) {
              handler.postMessage(message).then(note('handler'), note('handler rejected'))
              handler.postMessage(legacy).then(note('handler'), note('handler rejected'))
              handler
                .postMessage(`tarvolink://app/index.html\n${message}`)
                .then(note('handler'), note('handler rejected'))
            }
            for (const target of [window, window.top]) {
              try {
                target.addEventListener('tarvo-bridge-reply', (e) => note('reply event')(e.detail), true)
                target.dispatchEvent(new CustomEvent('tarvo-bridge-call', { detail: `1\n${message}` }))
              } catch (e) {
                // another origin's window
              }
            }
            setTimeout(() => resolve(seen), 1500)
          }),
        token,
      )
      assert.equal(tried.origin, 'null')
      assert.equal(tried.bridge, 'undefined', 'the bridge (and its token) reached a frame')
      assert.deepEqual(tried.answers, [], 'a frame was answered')
    } finally {
      await session.command('POST', '/frame/parent', {})
      await session.execute(() => document.getElementById('e2e-frame')?.remove())
    }
    try {
      assert.deepEqual(await invoke(session, 'get_key'), resolves(keys.plain), 'a call from the frame changed the key')
    } finally {
      await invoke(session, 'delete_key')
    }
  })

  test('a key store that does not answer holds up no other call', async () => {
    const { session } = await driven.get()
    await setKnownKey(session, keys.plain)
    const keyring = await keyringPid()
    process.kill(keyring, 'SIGSTOP')
    let meanwhile
    try {
      meanwhile = await session.executeAsync(() => {
        let settled = false
        window.__e2eKey = window.__TARVO__.invoke('get_key', {}).finally(() => {
          settled = true
        })
        const started = performance.now()
        return window.__TARVO__.invoke('app_version', {}).then((version) => ({
          version,
          ms: performance.now() - started,
          keyStillPending: !settled,
        }))
      })
    } finally {
      process.kill(keyring, 'SIGCONT')
    }
    assert.equal(meanwhile.version, VERSION)
    assert.equal(meanwhile.keyStillPending, true)
    assert.ok(meanwhile.ms < 2000, `app_version waited ${meanwhile.ms} ms for the key store`)
    // Once the store answers again, so does the call that waited for it.
    assert.equal(await session.executeAsync(() => window.__e2eKey), keys.plain)
    await invoke(session, 'delete_key')
  })

  test('a burst of 10 000 calls and 10 000 forged posts: each call answered once, the window still answers', async () => {
    const { session, pid } = await driven.get()
    const rss = () => Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024
    await invoke(session, 'app_version')
    const before = rss()
    const burst = await session.executeAsync(() => {
      const calls = Array.from({ length: 10_000 }, (_, i) =>
        window.__TARVO__.invoke(i % 100 ? 'app_version' : 'get_key', {}),
      )
      // Forged posts by every way the page has; none may ever be answered.
      let forgedAnswers = 0
      const onReply = (e) => {
        if (String(e.detail).startsWith('f')) forgedAnswers += 1
      }
      window.addEventListener('tarvo-bridge-reply', onReply, true)
      const handler = window.webkit?.messageHandlers?.tarvo
      for (let i = 0; i < 10_000; i += 1) {
        const forged = JSON.stringify({ cmd: 'delete_key', token: 'y'.repeat(20), args: '{}' })
        window.dispatchEvent(new CustomEvent('tarvo-bridge-call', { detail: `f${i}\n${forged}` }))
        handler?.postMessage(forged).then(
          () => {
            forgedAnswers += 1
          },
          () => {
            forgedAnswers += 1
          },
        )
      }
      return Promise.allSettled(calls).then(
        (all) =>
          new Promise((resolve) =>
            setTimeout(
              () =>
                resolve({
                  fulfilled: all.filter((r) => r.status === 'fulfilled').length,
                  versions: all.filter((r, i) => i % 100 && r.value === '0.1.3').length,
                  forgedAnswers,
                }),
              500,
            ),
          ),
      )
    })
    assert.deepEqual(burst, { fulfilled: 10_000, versions: 9900, forgedAnswers: 0 })
    // The window and the page still answer at once, and what the burst took is given back.
    assert.deepEqual(await invoke(session, 'app_version'), resolves(VERSION))
    const after = rss()
    assert.ok(after - before < 64 << 20, `the host grew by ${((after - before) / 2 ** 20).toFixed(1)} MiB`)
  })
})

/** Regular files under `dir`, leaving out the folders in `skip` (absolute paths). */
function filesUnder(dir, skip) {
  const out = []
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    const full = path.join(dir, entry.name)
    if (skip.includes(full)) continue
    if (entry.isDirectory()) out.push(...filesUnder(full, skip))
    else if (entry.isFile()) out.push(full)
  }
  return out
}

describe('the key outside the keyring', { timeout: 60_000 }, () => {
  const started = []
  after(async () => {
    for (const app of started) await app.close()
  })

  test("appears in none of the application's output and none of the session's files", async () => {
    const app = await launchDrivenApp()
    started.push(app)
    const { session } = app
    const key = keys.blanksAndNonAscii
    await setKnownKey(session, key)
    assert.deepEqual(await invoke(session, 'delete_key'), resolves(null))
    // Ended as a user ends it, so that whatever the web view keeps on disk is written.
    await requestClose(await waitForWindow({ pid: app.pid }))
    const exit = await app.child.waitExit(10_000, 'the application to end after its window was closed')

    for (const [stream, text] of Object.entries(app.output)) {
      assert.ok(!text.includes(marker), `the key appeared on the application's ${stream}:\n${text}`)
    }
    // HOME, the XDG folders and the runtime folder of this session; the keyring's own files aside.
    const root = process.env.TARVO_SESSION_ROOT
    assert.ok(root, 'TARVO_SESSION_ROOT is not set: not inside scripts/with-test-session')
    const keyringDir = path.join(process.env.XDG_DATA_HOME ?? path.join(root, 'data'), 'keyrings')
    const needles = [Buffer.from(marker, 'utf8'), Buffer.from(marker, 'utf16le')]
    const files = filesUnder(root, [keyringDir])
    assert.ok(files.length > 0, `no files under ${root}`)
    const holding = files.filter((file) => {
      let bytes
      try {
        bytes = readFileSync(file)
      } catch {
        return false // gone meanwhile, or not readable: a socket's leftovers
      }
      return needles.some((n) => bytes.includes(n))
    })
    assert.deepEqual(holding, [], 'files outside the keyring hold the key')
    // Last, so that a bad ending does not hide what the checks above found.
    assert.deepEqual({ code: exit.code, signal: exit.signal }, { code: 0, signal: null }, `stderr: ${app.child.stderr}`)
  })
})
