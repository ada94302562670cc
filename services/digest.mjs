// The one digest the service keys server-only documents by: SHA-256 in hex, so the store never
// holds the address, token or network address itself.
import { createHash } from 'node:crypto';

export const sha256Hex = (text) => createHash('sha256').update(String(text), 'utf8').digest('hex');
