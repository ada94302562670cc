// The demo's small file server on loopback: the internet probe the demo's page asks (an empty 204
// answer, as the production probe address gives), and, when a bundle is named, the backend bundle
// the app installs at the first login, its body sent in slices over SECONDS so the bar moves.
//   node scripts/lib/demo-file-server.mjs [BUNDLE_FILE [SECONDS]]
// Prints the address it listens on, then one line per request.
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { basename } from 'node:path';

const PROBE_PATH = '/generate_204';

const [bundleFile, secondsText = '0'] = process.argv.slice(2);
const bundle = bundleFile ? { path: `/${basename(bundleFile)}`, body: readFileSync(bundleFile) } : null;
const slices = 50;
const pause = (Math.max(0, Number(secondsText) || 0) * 1000) / slices;

async function sendBundle(res) {
  res.writeHead(200, { 'Content-Type': 'application/zip', 'Content-Length': bundle.body.length });
  const size = Math.ceil(bundle.body.length / slices);
  for (let at = 0; at < bundle.body.length && !res.destroyed; at += size) {
    res.write(bundle.body.subarray(at, at + size));
    if (pause > 0) await new Promise((r) => setTimeout(r, pause));
  }
  res.end();
}

const server = http.createServer((req, res) => {
  const path = new URL(req.url, 'http://demo').pathname;
  console.log(new Date().toISOString(), req.method, path);
  if (path === PROBE_PATH) {
    res.writeHead(204, { 'Cache-Control': 'no-store' });
    return res.end();
  }
  if (bundle && path === bundle.path) return sendBundle(res).catch(() => res.destroy());
  res.statusCode = 404;
  return res.end();
});
server.listen(0, '127.0.0.1', () => console.log(`http://127.0.0.1:${server.address().port}`));
