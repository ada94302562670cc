// Getting the writer's model from the hub: a loopback double speaking the hub's listing and
// resolve protocol (sizes, SHA-256 / git blob digests, Range requests).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { createServer } from 'node:http';
import { mkdir, mkdtemp, readFile, rm, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { parseModelReference, prepareModelFile } from '../../services/local-writer/model-file.mjs';

const MODEL = Buffer.concat([Buffer.from('GGUF'), Buffer.alloc(200_000, 7)]);
const sha256 = (b) => createHash('sha256').update(b).digest('hex');
let hub;
let requests;
let serveBytes; // what the resolve route sends (to simulate a damaged download)
let dir;
const quiet = { write() {} };

before(async () => {
  dir = await mkdtemp(path.join(os.tmpdir(), 'writer-model-'));
  process.env.ORVANE_CACHE_DIR = dir;
  hub = createServer((req, res) => {
    requests.push({ url: req.url, range: req.headers.range || null });
    if (req.url === '/api/models/acme/tiny-GGUF/tree/main?recursive=true') {
      res.writeHead(200, { 'Content-Type': 'application/json', 'x-repo-commit': 'abc123' });
      return res.end(JSON.stringify([{ type: 'file', path: 'tiny-q8_0.gguf', size: MODEL.length, oid: 'x', lfs: { oid: sha256(MODEL), size: MODEL.length } }]));
    }
    if (req.url === '/acme/tiny-GGUF/resolve/abc123/tiny-q8_0.gguf') {
      const from = Number((req.headers.range || 'bytes=0-').match(/bytes=(\d+)-/)[1]);
      res.writeHead(from ? 206 : 200, { 'Content-Length': serveBytes.length - from });
      return res.end(serveBytes.subarray(from));
    }
    res.writeHead(404).end();
  });
  await new Promise((r) => hub.listen(0, '127.0.0.1', r));
  process.env.HF_ENDPOINT = `http://127.0.0.1:${hub.address().port}`;
});
after(async () => {
  delete process.env.HF_ENDPOINT;
  delete process.env.ORVANE_CACHE_DIR;
  hub.close();
  await rm(dir, { recursive: true, force: true });
});

test('model references', () => {
  const cases = [
    ['acme/tiny-GGUF/tiny-q8_0.gguf', { kind: 'gguf', repo: 'acme/tiny-GGUF', file: 'tiny-q8_0.gguf' }],
    ['acme/tiny-GGUF/sub/tiny.gguf', { kind: 'gguf', repo: 'acme/tiny-GGUF', file: 'sub/tiny.gguf' }],
    ['HuggingFaceTB/SmolLM2-135M-Instruct', { kind: 'checkpoint', repo: 'HuggingFaceTB/SmolLM2-135M-Instruct' }],
    ['acme/../../etc/x.gguf', 'error'],
    ['/abs/path.gguf', 'error'],
    ['acme', 'error'],
    ['acme/repo/readme.md', 'error'],
  ];
  for (const [ref, want] of cases) {
    const got = parseModelReference(ref);
    if (want === 'error') assert.ok(got.error, ref);
    else assert.deepEqual(got, want, ref);
  }
});

test('a GGUF reference is downloaded once, resumed after a cut, once for two callers, and refused when its digest differs', async () => {
  const target = path.join(dir, 'models/acme/tiny-GGUF/tiny-q8_0.gguf');
  const ref = { modelRef: 'acme/tiny-GGUF/tiny-q8_0.gguf' };

  // An earlier run left the first part.
  await mkdir(path.dirname(target), { recursive: true });
  await writeFile(`${target}.part`, MODEL.subarray(0, 50_000));
  requests = [];
  serveBytes = MODEL;
  assert.deepEqual(await prepareModelFile(ref, { out: quiet }), { path: target });
  assert.deepEqual(requests.map((r) => r.range), [null, 'bytes=50000-']);
  assert.ok((await readFile(target)).equals(MODEL));

  requests = [];
  assert.deepEqual(await prepareModelFile(ref, { out: quiet }), { path: target });
  assert.equal(requests.some((r) => r.url.includes('/resolve/')), false, 'the checked copy is reused');

  // Two at once (the demo and a test run): one downloads, the other waits and takes the file.
  await rm(target);
  requests = [];
  const both = await Promise.all([prepareModelFile(ref, { out: quiet }), prepareModelFile(ref, { out: quiet })]);
  assert.deepEqual(both, [{ path: target }, { path: target }]);
  assert.equal(requests.filter((r) => r.url.includes('/resolve/')).length, 1);

  await rm(target);
  serveBytes = Buffer.from(MODEL).fill(9, 100);
  const got = await prepareModelFile(ref, { out: quiet });
  assert.match(got.error, /does not match the hub's size and digest/);
  await assert.rejects(readFile(target));
  await assert.rejects(readFile(`${target}.part`), 'a bad download is not resumed from');
});

test('a file the repository does not list, or a repository the hub refuses, is an error', async () => {
  for (const [modelRef, message] of [
    ['acme/tiny-GGUF/other.gguf', /acme\/tiny-GGUF has no file other\.gguf/],
    ['acme/missing-GGUF/x.gguf', /acme\/missing-GGUF: the model hub answered HTTP 404/],
    ['acme/missing', /acme\/missing: the model hub answered HTTP 404/],
  ]) {
    assert.match((await prepareModelFile({ modelRef }, { out: quiet })).error, message, modelRef);
  }
});
