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

/** The message of a failure, or the fallback when it has none. */
export function errorMessage(err, fallback = 'Unknown error') {
  if (err === null || err === undefined) return fallback;
  if (typeof err === 'string') return err || fallback;
  const m = err && typeof err === 'object' && 'message' in err ? err.message : undefined;
  if (m !== undefined && m !== null && String(m) !== '') return String(m);
  return fallback;
}
