// Password credentials: argon2id in the PHC string form
//   $argon2id$v=19$m=<KiB>,t=<passes>,p=<lanes>$<salt b64>$<hash b64>
// Verification takes the parameters from the stored text, so hashes made with older
// parameters keep working; bcrypt texts ($2a$/$2b$/$2y$) written by older tools are accepted too.
// Used by the page and by Node (clinic provisioning), so no DOM here.
import { sideScript } from '../frame/side-script.js';

// Fetched at the first hash or verification, so the page starts without it.
const loadHasher = sideScript('password-hasher.js', new URL('./password-hasher.js', import.meta.url).href);

// About 200 ms per verification on a 2-core desktop in Chromium's WebAssembly.
export const ARGON2_PARAMS = Object.freeze({
  memorySize: 24576, // KiB (24 MiB)
  iterations: 3,
  parallelism: 1,
  hashLength: 32,
  saltLength: 16,
});

// Stored texts are data from outside: refuse parameters that would stall the page.
const LIMITS = Object.freeze({ maxMemoryKiB: 262144, maxIterations: 64, maxParallelism: 16, maxBcryptCost: 16 });

function randomSalt(length) {
  const salt = new Uint8Array(length);
  globalThis.crypto.getRandomValues(salt);
  return salt;
}

export async function hashPassword(password, params = ARGON2_PARAMS) {
  const { argon2id } = await loadHasher();
  return argon2id({
    password: String(password),
    salt: randomSalt(params.saltLength),
    parallelism: params.parallelism,
    iterations: params.iterations,
    memorySize: params.memorySize,
    hashLength: params.hashLength,
    outputType: 'encoded',
  });
}

const PHC_ARGON2 = /^\$argon2(id|i|d)\$v=(\d+)\$m=(\d+),t=(\d+),p=(\d+)\$([A-Za-z0-9+/]+)\$([A-Za-z0-9+/]+)$/;
const BCRYPT = /^\$2[aby]\$(\d{2})\$[./A-Za-z0-9]{53}$/;

// Which algorithm a stored text names, or '' when it is not a form we verify.
export function describeHash(stored) {
  const s = typeof stored === 'string' ? stored.trim() : '';
  const a = PHC_ARGON2.exec(s);
  if (a) {
    return {
      algorithm: `argon2${a[1]}`,
      version: Number(a[2]),
      memorySize: Number(a[3]),
      iterations: Number(a[4]),
      parallelism: Number(a[5]),
    };
  }
  const b = BCRYPT.exec(s);
  if (b) return { algorithm: 'bcrypt', cost: Number(b[1]) };
  return { algorithm: '' };
}

/**
 * The stored text, trimmed, with the algorithm to check it with: { algorithm, text }, algorithm ''
 * when it is no form we verify or its parameters are over the limits. One rule for every verifier
 * (the page's and the service's native one).
 */
export function verifiableHash(stored) {
  const text = typeof stored === 'string' ? stored.trim() : '';
  const info = describeHash(text);
  if (info.algorithm.startsWith('argon2')) {
    const within = info.memorySize <= LIMITS.maxMemoryKiB && info.iterations <= LIMITS.maxIterations
      && info.parallelism <= LIMITS.maxParallelism && info.iterations >= 1 && info.parallelism >= 1;
    return { algorithm: within ? info.algorithm : '', text };
  }
  if (info.algorithm === 'bcrypt') return { algorithm: info.cost <= LIMITS.maxBcryptCost ? 'bcrypt' : '', text };
  return { algorithm: '', text };
}

/**
 * true only when the password verifies against the stored text; never throws. argon2Check
 * (password, text) → boolean | Promise: the argon2 implementation when not the page's own
 * (the service passes a native one).
 */
export async function verifyPassword(password, stored, argon2Check = null) {
  const { algorithm, text } = verifiableHash(stored);
  try {
    if (!algorithm) return false;
    if (algorithm.startsWith('argon2') && argon2Check) return await argon2Check(String(password), text);
    const { argon2Verify, bcryptVerify } = await loadHasher();
    if (algorithm.startsWith('argon2')) return await argon2Verify({ password: String(password), hash: text });
    if (algorithm === 'bcrypt') return await bcryptVerify({ password: String(password), hash: text });
  } catch {
    return false;
  }
  return false;
}
