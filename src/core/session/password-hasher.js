// The hashing library, a script of its own beside the page (password-hasher.js): the page needs it
// only at a login or when it makes a password, not to start.
export { argon2id, argon2Verify, bcryptVerify } from 'hash-wasm';
