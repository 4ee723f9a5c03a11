// SDK snippets for /v1/apis/{slug}/sdk?lang=…
//
// The reply's `data` takes one of several shapes, decided by the slug and the
// language only, so that every shape the desktop page handles can be reached:
//
//   default (every API not listed in SHAPE_OVERRIDES):
//     typescript → a plain string
//     python     → { code }
//     rust       → { files: [Cargo.toml, src/main.rs] }
//     go         → { code, files: [go.mod, main.go] }   (code and files together)
//
//   overrides: see SHAPE_OVERRIDES below.

export const LANGUAGES = ['typescript', 'python', 'rust', 'go']

/** Marks an envelope that has no `data` member at all. */
export const NO_DATA = Symbol('no data')

export const SHAPE_OVERRIDES = {
  'http-echo': {
    typescript: () => ({ files: [] }),
    python: () => ({ code: '' }),
    rust: () => 42,
    go: () => ({ unsupported: true, message: 'No Go SDK is published for HTTP Echo yet.' }),
  },
  'legacy-sms': {
    typescript: () => null,
    python: () => NO_DATA,
    rust: (api, gateway) => ({
      files: [{ path: 'README.md' }, { path: 'src/lib.rs', content: rustMain(api, gateway) }],
    }),
    go: () => ['sdk', 'retired'],
  },
}

/** The SDK reply envelope for an API and a language (one of LANGUAGES). */
export function sdkEnvelope(api, lang, gateway) {
  const override = SHAPE_OVERRIDES[api.slug]?.[lang]
  const data = override ? override(api, gateway) : DEFAULTS[lang](api, gateway)
  return data === NO_DATA ? { lang } : { data, lang }
}

const DEFAULTS = {
  typescript: (api, gateway) => typescript(api, gateway),
  python: (api, gateway) => ({ code: python(api, gateway) }),
  rust: (api, gateway) => ({
    files: [
      { path: 'Cargo.toml', content: cargoToml(api) },
      { path: 'src/main.rs', content: rustMain(api, gateway) },
    ],
  }),
  go: (api, gateway) => {
    const code = goMain(api, gateway)
    return {
      code,
      files: [
        { path: 'go.mod', content: `module example.com/${crate(api)}\n\ngo 1.22\n` },
        { path: 'main.go', content: code },
      ],
    }
  },
}

const crate = (api) => `${api.slug.replace(/[^a-z0-9]+/gi, '-').toLowerCase()}-client`
const snake = (name) =>
  name
    .replace(/([a-z0-9])([A-Z])/g, '$1_$2')
    .replace(/[^A-Za-z0-9]+/g, '_')
    .toLowerCase()
const pascal = (name) => name.charAt(0).toUpperCase() + name.slice(1)
const str = (s) => JSON.stringify(s)

const PY_RESERVED = new Set([
  'from',
  'in',
  'is',
  'and',
  'or',
  'not',
  'class',
  'def',
  'import',
  'global',
  'lambda',
  'pass',
  'return',
  'with',
  'type',
])
const RUST_RESERVED = new Set([
  'type',
  'in',
  'fn',
  'match',
  'mod',
  'move',
  'ref',
  'self',
  'where',
  'use',
  'loop',
  'impl',
  'struct',
  'trait',
])
const ident = (name, reserved) => {
  const s = snake(name)
  return reserved.has(s) ? `${s}_` : s
}

function firstExampleCall(api) {
  const ep = api.endpoints[0]
  return { ep, pairs: ep.params.map((p) => [p.name, p.example ?? '']) }
}

function typescript(api, gateway) {
  const tsName = (n) => (/^[A-Za-z_$][\w$]*$/.test(n) ? n : str(n))
  const fns = api.endpoints.map((ep) => {
    const shape = ep.params.map((p) => `${tsName(p.name)}${p.required ? '' : '?'}: string`).join('; ')
    const arg = ep.params.length ? `params: { ${shape} }` : ''
    return `/** ${ep.summary} (${ep.method} ${ep.path}) */\nexport const ${ep.operationId} = (${arg}) => call(${str(ep.operationId)}${ep.params.length ? ', params' : ''});`
  })
  return `// ${api.title}: TypeScript client for the Tarvo gateway.
// Set TARVO_KEY in the environment before running.
const GATEWAY = ${str(gateway)};
const API = ${str(encodeURIComponent(api.slug))};
const TARVO_KEY = process.env.TARVO_KEY ?? "";

async function call(operationId: string, params: Record<string, string | undefined> = {}): Promise<unknown> {
  const url = new URL(\`\${GATEWAY}/v1/call/\${API}/\${operationId}\`);
  for (const [name, value] of Object.entries(params)) {
    if (value) url.searchParams.set(name, value);
  }
  const res = await fetch(url, { headers: { "x-tarvo-key": TARVO_KEY, "x-tarvo-client": "sdk-typescript" } });
  if (!res.ok) throw new Error(\`Gateway \${res.status}\`);
  return res.headers.get("content-type")?.includes("json") ? res.json() : res.text();
}

${fns.join('\n\n')}
`
}

function python(api, gateway) {
  const fns = api.endpoints.map((ep) => {
    const ordered = [...ep.params.filter((p) => p.required), ...ep.params.filter((p) => !p.required)]
    const sig = ordered.map((p) => `${ident(p.name, PY_RESERVED)}${p.required ? '' : '=None'}`).join(', ')
    const dict = ep.params.map((p) => `${str(p.name)}: ${ident(p.name, PY_RESERVED)}`).join(', ')
    return `def ${ident(ep.operationId, PY_RESERVED)}(${sig}):\n    """${ep.summary}"""\n    return call(${str(ep.operationId)}, {${dict}})`
  })
  return `# ${api.title}: Python client for the Tarvo gateway (standard library only).
import json
import os
import urllib.parse
import urllib.request

GATEWAY = ${str(gateway)}
API = ${str(encodeURIComponent(api.slug))}
TARVO_KEY = os.environ.get("TARVO_KEY", "")


def call(operation_id, params=None):
    query = urllib.parse.urlencode({k: v for k, v in (params or {}).items() if v not in (None, "")})
    url = f"{GATEWAY}/v1/call/{API}/{operation_id}" + (f"?{query}" if query else "")
    request = urllib.request.Request(url, headers={"x-tarvo-key": TARVO_KEY, "x-tarvo-client": "sdk-python"})
    with urllib.request.urlopen(request) as res:
        body = res.read()
        return json.loads(body) if "json" in res.headers.get("Content-Type", "") else body


${fns.join('\n\n\n')}
`
}

function cargoToml(api) {
  return `[package]
name = ${str(crate(api))}
version = "0.1.0"
edition = "2021"

[dependencies]
ureq = "2"
`
}

function rustMain(api, gateway) {
  const fns = api.endpoints.map((ep) => {
    const sig = ep.params.map((p) => `${ident(p.name, RUST_RESERVED)}: &str`).join(', ')
    const pairs = ep.params.map((p) => `(${str(p.name)}, ${ident(p.name, RUST_RESERVED)})`).join(', ')
    return `/// ${ep.summary}\npub fn ${ident(ep.operationId, RUST_RESERVED)}(${sig}) -> Result<String, Box<dyn std::error::Error>> {\n    call(${str(ep.operationId)}, &[${pairs}])\n}`
  })
  const { ep, pairs } = firstExampleCall(api)
  return `//! ${api.title}: Rust client for the Tarvo gateway.
const GATEWAY: &str = ${str(gateway)};
const API: &str = ${str(encodeURIComponent(api.slug))};

fn call(operation_id: &str, params: &[(&str, &str)]) -> Result<String, Box<dyn std::error::Error>> {
    let key = std::env::var("TARVO_KEY").unwrap_or_default();
    let mut request = ureq::get(&format!("{GATEWAY}/v1/call/{API}/{operation_id}"))
        .set("x-tarvo-key", &key)
        .set("x-tarvo-client", "sdk-rust");
    for (name, value) in params {
        if !value.is_empty() {
            request = request.query(name, value);
        }
    }
    Ok(request.call()?.into_string()?)
}

${fns.join('\n\n')}

fn main() -> Result<(), Box<dyn std::error::Error>> {
    println!("{}", ${ident(ep.operationId, RUST_RESERVED)}(${pairs.map(([, v]) => str(v)).join(', ')})?);
    Ok(())
}
`
}

function goMain(api, gateway) {
  const fns = api.endpoints.map(
    (ep) =>
      `// ${pascal(ep.operationId)}: ${ep.summary}.\nfunc ${pascal(ep.operationId)}(params map[string]string) (string, error) {\n\treturn call(${str(ep.operationId)}, params)\n}`,
  )
  const { ep, pairs } = firstExampleCall(api)
  const literal = pairs.map(([k, v]) => `${str(k)}: ${str(v)}`).join(', ')
  return `// ${api.title}: Go client for the Tarvo gateway (standard library only).
package main

import (
\t"fmt"
\t"io"
\t"net/http"
\t"net/url"
\t"os"
)

const gateway = ${str(gateway)}
const api = ${str(api.slug)}

func call(operationID string, params map[string]string) (string, error) {
\tq := url.Values{}
\tfor name, value := range params {
\t\tif value != "" {
\t\t\tq.Set(name, value)
\t\t}
\t}
\tu := gateway + "/v1/call/" + url.PathEscape(api) + "/" + operationID
\tif len(q) > 0 {
\t\tu += "?" + q.Encode()
\t}
\treq, err := http.NewRequest(http.MethodGet, u, nil)
\tif err != nil {
\t\treturn "", err
\t}
\treq.Header.Set("x-tarvo-key", os.Getenv("TARVO_KEY"))
\treq.Header.Set("x-tarvo-client", "sdk-go")
\tres, err := http.DefaultClient.Do(req)
\tif err != nil {
\t\treturn "", err
\t}
\tdefer res.Body.Close()
\tbody, err := io.ReadAll(res.Body)
\tif err != nil {
\t\treturn "", err
\t}
\tif res.StatusCode >= 300 {
\t\treturn "", fmt.Errorf("gateway %d: %s", res.StatusCode, body)
\t}
\treturn string(body), nil
}

${fns.join('\n\n')}

func main() {
\tout, err := ${pascal(ep.operationId)}(map[string]string{${literal}})
\tif err != nil {
\t\tfmt.Fprintln(os.Stderr, err)
\t\tos.Exit(1)
\t}
\tfmt.Println(out)
}
`
}
