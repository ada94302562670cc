// The service's argon2id: the native @node-rs/argon2 with the page's parameters and PHC form, so
// the page's hashes (hash-wasm) and these verify each other. Synchronous: it runs on the password
// workers (password-worker.mjs), never on the request thread.
import { randomBytes } from 'node:crypto';
import { Algorithm, Version, hashSync, verifySync } from '@node-rs/argon2';
import { ARGON2_PARAMS, verifyPassword } from '../src/core/session/password-hash.js';

/** A new PHC argon2id text of the password. */
export function hashPasswordNative(password, params = ARGON2_PARAMS) {
  return hashSync(String(password), {
    algorithm: Algorithm.Argon2id,
    version: Version.V0x13,
    memoryCost: params.memorySize,
    timeCost: params.iterations,
    parallelism: params.parallelism,
    outputLen: params.hashLength,
    salt: randomBytes(params.saltLength),
  });
}

// The parameters, variant and version are read from the stored text (older hashes keep working);
// the limits and bcrypt are the page's.
const nativeArgon2 = (password, text) => verifySync(text, password);

/** true only when the password verifies against the stored text; never throws. */
export const verifyPasswordNative = (password, stored) => verifyPassword(password, stored, nativeArgon2);
