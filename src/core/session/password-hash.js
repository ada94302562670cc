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

// true only when the password verifies against the stored text; never throws.
export async function verifyPassword(password, stored) {
  const s = typeof stored === 'string' ? stored.trim() : '';
  const info = describeHash(s);
  try {
    if (!info.algorithm) return false;
    const { argon2Verify, bcryptVerify } = await loadHasher();
    if (info.algorithm.startsWith('argon2')) {
      if (info.memorySize > LIMITS.maxMemoryKiB || info.iterations > LIMITS.maxIterations
        || info.parallelism > LIMITS.maxParallelism || info.iterations < 1 || info.parallelism < 1) return false;
      return await argon2Verify({ password: String(password), hash: s });
    }
    if (info.algorithm === 'bcrypt') {
      if (info.cost > LIMITS.maxBcryptCost) return false;
      return await bcryptVerify({ password: String(password), hash: s });
    }
  } catch {
    return false;
  }
  return false;
}
