// One password worker thread: hashes and checks one password at a time for password-pool.mjs.
import { parentPort } from 'node:worker_threads';
import { hashPasswordNative, verifyPasswordNative } from './native-password-hash.mjs';

parentPort.on('message', async ({ op, password, stored }) => {
  try {
    const value = op === 'hash' ? hashPasswordNative(password) : await verifyPasswordNative(password, stored);
    parentPort.postMessage({ value });
  } catch (err) {
    parentPort.postMessage({ error: err && err.message ? err.message : String(err) });
  }
});
