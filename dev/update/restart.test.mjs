// `make run` (scripts/run-app) and an update that starts the app again: the demo services stay up
// for the new copy, and the script ends with it. A small program stands in for the app: started
// once, it starts a new copy of itself (the same command line, as the app's restart does) and
// ends; the copy checks that the demo gateway still answers and ends too.
import assert from 'node:assert/strict'
import { execFile, spawn } from 'node:child_process'
import { mkdtemp, readFile, rm, writeFile } from 'node:fs/promises'
import { once } from 'node:events'
import os from 'node:os'
import path from 'node:path'
import { fileURLToPath } from 'node:url'
import { promisify } from 'node:util'
import { after, before, test } from 'node:test'
import { GATEWAY_PORT } from '../dev-origins.mjs'

const run = promisify(execFile)
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..')

const STAND_IN = String.raw`
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

int main(int argc, char** argv) {
  (void)argc;
  const char* record = getenv("STAND_IN_RECORD");
  if (getenv("STAND_IN_COPY") == NULL) {
    setenv("STAND_IN_COPY", "1", 1);
    if (fork() == 0) {
      setsid();
      execv("/proc/self/exe", argv);
      _exit(127);
    }
    return 0;
  }
  sleep(2);  // the first copy has ended by now
  int s = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in a = {0};
  a.sin_family = AF_INET;
  a.sin_port = htons(atoi(getenv("STAND_IN_PORT")));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  FILE* f = fopen(record, "w");
  fputs(connect(s, (struct sockaddr*)&a, sizeof a) == 0 ? "gateway up" : "gateway gone", f);
  fclose(f);
  return 0;
}
`

let dir
before(async () => {
  dir = await mkdtemp(path.join(os.tmpdir(), 'tarvo-restart-'))
  await writeFile(path.join(dir, 'stand-in.c'), STAND_IN)
  await run('cc', ['-o', path.join(dir, 'stand-in'), path.join(dir, 'stand-in.c')])
})
after(() => rm(dir, { recursive: true, force: true }))

test(
  'the services stay up for the copy an update starts, and the script ends with it',
  { timeout: 60_000 },
  async () => {
    const record = path.join(dir, 'record')
    const child = spawn(path.join(root, 'scripts/run-app'), [path.join(dir, 'stand-in')], {
      // A display, so the script starts the program directly; the stand-in shows nothing.
      env: { ...process.env, DISPLAY: ':tarvo-none', STAND_IN_RECORD: record, STAND_IN_PORT: String(GATEWAY_PORT) },
      stdio: ['ignore', 'pipe', 'pipe'],
    })
    let output = ''
    child.stdout.on('data', (c) => (output += c))
    child.stderr.on('data', (c) => (output += c))
    const [code] = await once(child, 'exit')
    assert.equal(code, 0, output)
    assert.equal(await readFile(record, 'utf8'), 'gateway up', output)
    assert.match(output, /the app started again after an update/)
  },
)
