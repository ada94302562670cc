// Which GGUF file the writer loads, made ready in ~/.cache/orvane/models:
// - a file the user names (LOCAL_WRITER_MODEL_PATH), used as it is;
// - `<owner>/<repo>/<file.gguf>`: that file from the hub, checked by size and SHA-256;
// - `<owner>/<repo>` (a safetensors checkpoint): its weights and tokenizer from the hub, converted
//   once by convert-to-gguf.py into Q8_0 (or Q4_0); the result's size and digest are kept beside it and
//   checked at every start, so a damaged file is made again rather than loaded.
import { execFile } from 'node:child_process';
import { createHash } from 'node:crypto';
import { createReadStream } from 'node:fs';
import { mkdir, open, readFile, rm, stat, writeFile } from 'node:fs/promises';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { checkRepo, checkRepoPath, downloadChecked, listRepo } from './hub-download.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const run = promisify(execFile);

export const modelsDir = () => path.join(process.env.ORVANE_CACHE_DIR || path.join(os.homedir(), '.cache/orvane'), 'models');

// What a converted checkpoint needs from its repository.
const CHECKPOINT_FILES = ['config.json', 'tokenizer.json', 'tokenizer_config.json'];

/** A model reference → { kind: 'gguf', repo, file } | { kind: 'checkpoint', repo } | { error }. */
export function parseModelReference(ref) {
  const parts = String(ref || '').trim().split('/');
  if (parts.length === 2) {
    const bad = checkRepo(parts.join('/'));
    return bad ? { error: bad } : { kind: 'checkpoint', repo: parts.join('/') };
  }
  if (parts.length >= 3 && parts.at(-1).endsWith('.gguf')) {
    const repo = parts.slice(0, 2).join('/');
    const file = parts.slice(2).join('/');
    const bad = checkRepo(repo) || checkRepoPath(file);
    return bad ? { error: bad } : { kind: 'gguf', repo, file };
  }
  return { error: `LOCAL_WRITER_MODEL must be <owner>/<repo>/<file.gguf> or <owner>/<repo>, not: ${ref}` };
}

/** ok when the file starts like a GGUF file, else an error text. */
export async function checkGgufFile(file) {
  let handle;
  try {
    handle = await open(file, 'r');
    const { buffer, bytesRead } = await handle.read(Buffer.alloc(4), 0, 4, 0);
    return bytesRead === 4 && buffer.toString('latin1') === 'GGUF' ? null : `${file} is not a GGUF model file`;
  } catch (err) {
    return `the model file ${file} cannot be read (${err.code || err.message})`;
  } finally {
    await handle?.close();
  }
}

async function sha256Of(file) {
  const hash = createHash('sha256');
  for await (const chunk of createReadStream(file)) hash.update(chunk);
  return hash.digest('hex');
}

async function convertedIsIntact(file, stampFile) {
  const stamp = JSON.parse(await readFile(stampFile, 'utf8').catch(() => 'null'));
  const info = await stat(file).catch(() => null);
  return Boolean(stamp && info && info.size === stamp.size && (await sha256Of(file)) === stamp.sha256);
}

async function pythonForConversion() {
  const { stdout } = await run('bash', [path.join(root, 'scripts/lib/python-env.sh'), 'local-writer-convert',
    path.join(here, 'requirements.txt')], { maxBuffer: 1 << 20 });
  return path.join(stdout.trim(), 'bin/python');
}

async function prepareCheckpoint(repo, quantization, { fetchImpl, out }) {
  const dir = path.join(modelsDir(), repo);
  const target = path.join(dir, `model-${quantization}.gguf`);
  const stampFile = `${target}.json`;
  if (await convertedIsIntact(target, stampFile)) return { path: target };
  const listing = await listRepo(repo, { fetchImpl });
  if (listing.error) return listing;
  const weights = [...listing.files.keys()].filter((f) => /^[^/]+\.safetensors$/.test(f));
  if (!weights.length) return { error: `${repo} has no safetensors weights to convert` };
  const sourceDir = path.join(dir, 'source');
  for (const file of [...CHECKPOINT_FILES, ...weights]) {
    const expected = listing.files.get(file);
    if (!expected) return { error: `${repo} lacks ${file}` };
    const got = await downloadChecked({ repo, file, expected, target: path.join(sourceDir, file), revision: listing.revision, fetchImpl, out });
    if (got.error) return got;
  }
  out.write(`local-writer: converting ${repo} to GGUF (${quantization.toUpperCase()}), once\n`);
  try {
    const python = await pythonForConversion();
    await run(python, [path.join(here, 'convert-to-gguf.py'), sourceDir, target, '--type', quantization], { maxBuffer: 16 << 20 });
  } catch (err) {
    return { error: `converting ${repo} failed: ${(err.stderr || err.message).trim().split('\n').slice(-3).join(' ')}` };
  }
  const { size } = await stat(target);
  await writeFile(stampFile, `${JSON.stringify({ repo, revision: listing.revision, size, sha256: await sha256Of(target) }, null, 2)}\n`);
  // The GGUF holds everything now; the source weights would only double the disk used.
  for (const file of weights) await rm(path.join(sourceDir, file), { force: true });
  return { path: target };
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch (err) {
    return err.code === 'EPERM';
  }
};

// One preparation per model at a time across processes (the demo and a test run may start
// together): the lock file names its holder; one left by a process that has gone is taken over.
async function withModelLock(repo, out, work) {
  const dir = path.join(modelsDir(), repo);
  await mkdir(dir, { recursive: true });
  const lock = path.join(dir, '.prepare.lock');
  let told = false;
  for (;;) {
    try {
      const handle = await open(lock, 'wx');
      await handle.writeFile(String(process.pid));
      await handle.close();
      break;
    } catch (err) {
      if (err.code !== 'EEXIST') throw err;
      const holder = Number(await readFile(lock, 'utf8').catch(() => ''));
      if (holder && !alive(holder)) {
        await rm(lock, { force: true });
        continue;
      }
      if (!told) out.write(`local-writer: waiting for another process preparing ${repo}\n`);
      told = true;
      await new Promise((r) => setTimeout(r, 500));
    }
  }
  try {
    return await work();
  } finally {
    await rm(lock, { force: true });
  }
}

/**
 * settings: { modelPath, modelRef, quantization (of a converted checkpoint, default q8_0) } → { path }
 * of a GGUF file ready to load, or { error }.
 * deps: fetchImpl, out (progress).
 */
export async function prepareModelFile({ modelPath, modelRef, quantization = 'q8_0' }, { fetchImpl = fetch, out = process.stderr } = {}) {
  if (modelPath) {
    const bad = await checkGgufFile(modelPath);
    return bad ? { error: bad } : { path: modelPath };
  }
  const ref = parseModelReference(modelRef);
  if (ref.error) return ref;
  return withModelLock(ref.repo, out, () => (ref.kind === 'checkpoint'
    ? prepareCheckpoint(ref.repo, quantization, { fetchImpl, out })
    : prepareGgufFile(ref, { fetchImpl, out })));
}

async function prepareGgufFile(ref, { fetchImpl, out }) {
  const listing = await listRepo(ref.repo, { fetchImpl });
  if (listing.error) return listing;
  const expected = listing.files.get(ref.file);
  if (!expected?.sha256) return { error: `${ref.repo} has no file ${ref.file}` };
  return downloadChecked({ repo: ref.repo, file: ref.file, expected, target: path.join(modelsDir(), ref.repo, ref.file), revision: listing.revision, fetchImpl, out });
}
