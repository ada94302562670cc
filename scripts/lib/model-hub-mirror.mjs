// A model hub mirror on loopback: one folder served as one repository with the part of a Hugging
// Face-style hub's API a model download uses (revision, recursive tree listing with sizes and
// SHA-256s, resolve with Range). The commit id is a digest of the listing, so the same files are
// the same commit on every run and a downloaded copy stays current.
//   node scripts/lib/model-hub-mirror.mjs FOLDER REPO [SECONDS]
// Prints the address it listens on; SECONDS paces each file's body so a download can be watched.
import { createHash } from 'node:crypto';
import { createReadStream, readdirSync, statSync } from 'node:fs';
import http from 'node:http';
import { join } from 'node:path';

const [folder, repo, secondsText = '0'] = process.argv.slice(2);
if (!folder || !/^[\w.-]+\/[\w.-]+$/.test(repo ?? '')) {
  console.error('usage: model-hub-mirror.mjs FOLDER OWNER/NAME [SECONDS]');
  process.exit(2);
}
const pacedSeconds = Math.max(0, Number(secondsText) || 0);

function digestOf(path, algorithm, prefix) {
  return new Promise((resolve, reject) => {
    const hash = createHash(algorithm);
    if (prefix) hash.update(prefix);
    createReadStream(path).on('data', (d) => hash.update(d)).on('error', reject).on('end', () => resolve(hash.digest('hex')));
  });
}

// Plain files at the top of the folder; hidden ones (markers, locks) are not part of the model.
const names = readdirSync(folder).filter((n) => !n.startsWith('.') && statSync(join(folder, n)).isFile()).sort();
const files = new Map();
for (const name of names) {
  const path = join(folder, name);
  const size = statSync(path).size;
  const blob = await digestOf(path, 'sha1', Buffer.from(`blob ${size}\0`));
  files.set(name, { path, size, entry: { type: 'file', path: name, size, oid: blob, lfs: { oid: await digestOf(path, 'sha256'), size } } });
}
const listing = JSON.stringify([...files.values()].map((f) => f.entry));
const commit = createHash('sha1').update(listing).digest('hex');

function answer(res, status, body, type = 'application/json') {
  res.writeHead(status, { 'Content-Type': type, 'x-repo-commit': commit });
  res.end(body);
}
const notFound = (res) => answer(res, 404, JSON.stringify({ error: 'Repository not found' }));

async function sendFile(req, res, file) {
  // "bytes=N-" resumes; any other range form is answered whole.
  const range = /^bytes=(\d+)-$/.exec(req.headers.range ?? '');
  const start = range ? Number(range[1]) : 0;
  if (start > file.size) return answer(res, 416, '');
  const headers = { 'Content-Type': 'application/octet-stream', 'Content-Length': file.size - start, 'x-repo-commit': commit, 'Accept-Ranges': 'bytes' };
  if (range) headers['Content-Range'] = `bytes ${start}-${file.size - 1}/${file.size}`;
  res.writeHead(range ? 206 : 200, headers);
  if (file.size === start) return res.end();
  const slice = Math.max(1 << 16, Math.ceil(file.size / 100));
  const pause = (pacedSeconds * 1000 * slice) / Math.max(file.size, 1);
  const stream = createReadStream(file.path, { start, highWaterMark: slice });
  for await (const chunk of stream) {
    if (res.destroyed) break;
    if (!res.write(chunk)) await new Promise((r) => res.once('drain', r));
    if (pause >= 1) await new Promise((r) => setTimeout(r, pause));
  }
  stream.destroy();
  res.end();
}

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://mirror');
  console.log(new Date().toISOString(), req.method, url.pathname, req.headers.range ?? '');
  const path = decodeURIComponent(url.pathname);
  const prefix = `/api/models/${repo}/`;
  if (path.startsWith(prefix)) {
    const [what, revision] = path.slice(prefix.length).split('/');
    if (what === 'revision' && revision) return answer(res, 200, JSON.stringify({ id: repo, sha: commit }));
    if (what === 'tree' && (revision === commit || revision === 'main')) return answer(res, 200, listing);
    return notFound(res);
  }
  const resolve = `/${repo}/resolve/`;
  if (path.startsWith(resolve)) {
    const [revision, ...rest] = path.slice(resolve.length).split('/');
    const file = files.get(rest.join('/'));
    if ((revision === commit || revision === 'main') && file) return sendFile(req, res, file).catch(() => res.destroy());
  }
  return notFound(res);
});
server.listen(0, '127.0.0.1', () => console.log(`http://127.0.0.1:${server.address().port}`));
