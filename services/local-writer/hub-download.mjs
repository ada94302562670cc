// Files of a Hugging Face model repository, fetched by name as a user's copy would: the listing
// gives each file's size and digest (SHA-256 for LFS files, the git blob SHA-1 otherwise), the
// bytes land in `<file>.part` and resume from there, and only a checked file takes its name.
import { createHash } from 'node:crypto';
import { createReadStream, createWriteStream } from 'node:fs';
import { mkdir, rename, rm, stat } from 'node:fs/promises';
import path from 'node:path';

export const hubUrl = () => (process.env.HF_ENDPOINT || 'https://huggingface.co').replace(/\/+$/, '');

const SAFE_SEGMENT = /^[A-Za-z0-9][A-Za-z0-9._-]*$/;

/** 'owner/name' → ok, else an error text (the reference becomes a cache path). */
export function checkRepo(repo) {
  const parts = String(repo).split('/');
  return parts.length === 2 && parts.every((p) => SAFE_SEGMENT.test(p) && !p.includes('..'))
    ? null : `not a Hugging Face repository name: ${repo}`;
}

/** A file path inside a repository, each segment plain (no '..', no absolute path). */
export function checkRepoPath(file) {
  const parts = String(file).split('/');
  return parts.length > 0 && parts.every((p) => SAFE_SEGMENT.test(p) && !p.includes('..'))
    ? null : `not a plain file name in a repository: ${file}`;
}

/** The listing: { revision, files: Map(path → { size, sha256 | gitSha1 }) } or { error }. */
export async function listRepo(repo, { fetchImpl = fetch, revision = 'main' } = {}) {
  const url = `${hubUrl()}/api/models/${repo}/tree/${encodeURIComponent(revision)}?recursive=true`;
  let res;
  try {
    res = await fetchImpl(url);
  } catch (err) {
    return { error: `${repo}: the model hub could not be reached (${err.message})` };
  }
  if (!res.ok) return { error: `${repo}: the model hub answered HTTP ${res.status}` };
  const rows = await res.json().catch(() => null);
  if (!Array.isArray(rows)) return { error: `${repo}: the model hub's listing is not readable` };
  const files = new Map();
  for (const row of rows) {
    if (row?.type !== 'file') continue;
    files.set(row.path, row.lfs?.oid ? { size: row.size, sha256: row.lfs.oid } : { size: row.size, gitSha1: row.oid });
  }
  return { revision: res.headers.get('x-repo-commit') || revision, files };
}

/** The digest a listing row names, computed over a local file; true when they agree. */
export async function fileMatches(file, expected) {
  const info = await stat(file).catch(() => null);
  if (!info || info.size !== expected.size) return false;
  const hash = expected.sha256 ? createHash('sha256') : createHash('sha1').update(`blob ${info.size}\0`);
  for await (const chunk of createReadStream(file)) hash.update(chunk);
  return hash.digest('hex') === (expected.sha256 || expected.gitSha1);
}

const mb = (n) => (n / 1048576).toFixed(1);

function progressPrinter(label, total, out) {
  let last = 0;
  return (done, final = false) => {
    const now = Date.now();
    if (!final && now - last < 1000) return;
    last = now;
    const pct = total ? Math.floor((done / total) * 100) : 0;
    out.write(`local-writer: ${label} ${mb(done)} / ${mb(total)} MB (${pct} %)${final ? '\n' : '\r'}`);
  };
}

/**
 * Fetches repo/file into target unless a checked copy is there; resumes a `.part` left by an
 * earlier run. → { path } or { error }.
 */
export async function downloadChecked({ repo, file, expected, target, revision = 'main', fetchImpl = fetch, out = process.stderr }) {
  if (await fileMatches(target, expected)) return { path: target };
  await mkdir(path.dirname(target), { recursive: true });
  const part = `${target}.part`;
  let have = (await stat(part).catch(() => null))?.size ?? 0;
  if (have > expected.size) {
    await rm(part, { force: true });
    have = 0;
  }
  const url = `${hubUrl()}/${repo}/resolve/${encodeURIComponent(revision)}/${file}`;
  if (have < expected.size) {
    let res;
    try {
      res = await fetchImpl(url, { headers: have ? { Range: `bytes=${have}-` } : {} });
    } catch (err) {
      return { error: `${repo}/${file}: download failed (${err.message})` };
    }
    if (res.status === 200 && have) have = 0; // the server ignored the range: start over
    else if (!res.ok) return { error: `${repo}/${file}: the model hub answered HTTP ${res.status}` };
    const sink = createWriteStream(part, { flags: have ? 'a' : 'w' });
    const show = progressPrinter(file, expected.size, out);
    let done = have;
    try {
      for await (const chunk of res.body) {
        if (!sink.write(chunk)) await new Promise((r) => sink.once('drain', r));
        done += chunk.length;
        show(done);
      }
      show(done, true);
    } catch (err) {
      return { error: `${repo}/${file}: download cut short at ${mb(done)} MB (${err.message}); run again to resume` };
    } finally {
      await new Promise((r) => sink.end(r));
    }
  }
  if (!(await fileMatches(part, expected))) {
    await rm(part, { force: true });
    return { error: `${repo}/${file}: the downloaded file does not match the hub's size and digest` };
  }
  await rename(part, target);
  return { path: target };
}
