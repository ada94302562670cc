// Text helpers shared by every module that builds markup or reads fields. Pure.

/** Escapes a value for use in markup: &, <, >, ", ' in this order (none gives ''). */
export function escapeHtml(value) {
  if (value === null || value === undefined) return '';
  return String(value)
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;')
    .replace(/'/g, '&#039;');
}

/** The value as text (none gives ''), trimmed. */
export function safeTrim(value) {
  if (value === null || value === undefined) return '';
  return String(value).trim();
}

export const UNKNOWN_ERROR = 'Unknown error';

/** The message of a failure (or a text), trimmed; the fallback when it has none. */
export function errorMessage(err, fallback = UNKNOWN_ERROR) {
  const raw = typeof err === 'string' ? err : (err && typeof err === 'object' ? err.message : undefined);
  const text = raw === undefined || raw === null ? '' : String(raw).trim();
  return text || fallback;
}

/** A message field as text: text as it is, a number or flag written out, anything else ''. */
export function asText(value) {
  if (typeof value === 'string') return value;
  if ((typeof value === 'number' && Number.isFinite(value)) || typeof value === 'boolean') return String(value);
  return '';
}

/** A field as a number: a finite number, or text that reads as one; otherwise null. */
export function asNumber(value) {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value === 'string' && value.trim() !== '') {
    const n = Number(value);
    return Number.isFinite(n) ? n : null;
  }
  return null;
}

// 20000 → "20 s", 1500 → "1.5 s".
export function secondsText(ms) {
  const s = Math.round((Number(ms) || 0) / 100) / 10;
  return `${s} s`;
}
