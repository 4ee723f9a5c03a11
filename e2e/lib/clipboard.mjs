// The system clipboard as another X client sees it.
import { spawn } from 'node:child_process'

// Reads the CLIPBOARD selection as GTK sees it, through libgtk-3 over ctypes: the window's
// clipboard belongs to the application's UI process, so another X client can ask it for text.
const CLIPBOARD_READER = `
import ctypes, json, sys
gtk = ctypes.CDLL('libgtk-3.so.0')
gdk = ctypes.CDLL('libgdk-3.so.0')
glib = ctypes.CDLL('libglib-2.0.so.0')
if not gtk.gtk_init_check(None, None):
    sys.exit('cannot open the display')
gdk.gdk_atom_intern.restype = ctypes.c_void_p
gdk.gdk_atom_intern.argtypes = [ctypes.c_char_p, ctypes.c_int]
gtk.gtk_clipboard_get.restype = ctypes.c_void_p
gtk.gtk_clipboard_get.argtypes = [ctypes.c_void_p]
gtk.gtk_clipboard_wait_for_text.restype = ctypes.c_void_p
gtk.gtk_clipboard_wait_for_text.argtypes = [ctypes.c_void_p]
glib.g_free.argtypes = [ctypes.c_void_p]
text = gtk.gtk_clipboard_wait_for_text(gtk.gtk_clipboard_get(gdk.gdk_atom_intern(b'CLIPBOARD', 0)))
if text:
    value = ctypes.string_at(text).decode('utf-8')
    glib.g_free(text)
else:
    value = None
sys.stdout.write(json.dumps(value))
`

/** The text on the system clipboard, or null when it holds none. */
export function systemClipboardText() {
  return new Promise((resolve, reject) => {
    const child = spawn(process.env.TARVO_PYTHON || '/usr/bin/python3', ['-c', CLIPBOARD_READER], {
      stdio: ['ignore', 'pipe', 'pipe'],
    })
    let out = ''
    let err = ''
    child.stdout.on('data', (chunk) => (out += chunk))
    child.stderr.on('data', (chunk) => (err += chunk))
    const timer = setTimeout(() => child.kill('SIGKILL'), 10_000)
    child.on('error', reject)
    child.on('close', (code) => {
      clearTimeout(timer)
      if (code === 0) resolve(JSON.parse(out))
      else reject(new Error(`the clipboard reader ended with ${code}: ${err.trim()}`))
    })
  })
}
