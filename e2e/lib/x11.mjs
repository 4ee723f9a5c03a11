// The X side of the application window, through lib/xwin.py (libX11 via ctypes): find the window
// of a process, read its geometry, ask it to close as a window manager would, move the pointer.
import { execFile } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { E2E_DIR } from './session.mjs';
import { waitFor } from './wait.mjs';

const XWIN = path.join(E2E_DIR, 'lib', 'xwin.py');
// The system's interpreter when there is one: it starts faster than a version manager's shim.
const PYTHON = process.env.TARVO_PYTHON || (existsSync('/usr/bin/python3') ? '/usr/bin/python3' : 'python3');

function xwin(...args) {
  return new Promise((resolve, reject) => {
    execFile(PYTHON, ['-I', XWIN, ...args.map(String)], { timeout: 5000 }, (err, stdout, stderr) => {
      if (err) {
        const why = err.killed ? 'no answer within 5000 ms' : stderr.trim() || err.message;
        reject(new Error(`xwin.py ${args.join(' ')}: ${why}`));
      } else {
        resolve(stdout.trim());
      }
    });
  });
}

/** Ids of the mapped top-level windows of process `pid`, with exactly this title when given. */
export async function findWindows({ pid, title } = {}) {
  const args = ['find'];
  if (pid !== undefined) args.push('--pid', pid);
  if (title !== undefined) args.push('--name', title);
  const out = await xwin(...args);
  return out ? out.split('\n').map(Number) : [];
}

/** Waits for the one mapped window of `pid` titled `title` and returns its id. */
export async function waitForWindow({ pid, title = 'TarvoLink', timeout = 10_000 } = {}) {
  const found = await waitFor(async () => {
    const ids = await findWindows({ pid, title });
    return ids.length ? ids : null;
  }, { timeout, interval: 100, what: `a mapped X window titled "${title}" of process ${pid}` });
  if (found.length !== 1) throw new Error(`process ${pid} has ${found.length} windows titled "${title}": ${found.join(', ')}`);
  return found[0];
}

/** The window's { x, y, width, height } on the root window. */
export async function windowGeometry(id) {
  const [x, y, width, height] = (await xwin('geometry', id)).split(' ').map(Number);
  return { x, y, width, height };
}

/** Asks the window to close: a WM_PROTOCOLS ClientMessage with WM_DELETE_WINDOW. */
export function requestClose(id) {
  return xwin('close', id);
}

/** Moves the pointer to root-window coordinates (real X motion events follow). */
export function movePointer(x, y) {
  return xwin('pointer', x, y);
}

/** The screen's { width, height }. */
export async function screenSize() {
  const [width, height] = (await xwin('screen')).split(' ').map(Number);
  return { width, height };
}
