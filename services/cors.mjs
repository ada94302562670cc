// Cross-origin answers for the page: it runs at orvane://app inside the shell (and at a loopback
// http origin in page tests). Only origins of the allowed list get the header; others are
// answered but their browsers keep the answer from the page.

/** The CORS headers for an answer to a request from `origin`. */
export function corsHeaders(origin, allowedOrigins) {
  if (!origin || !allowedOrigins.includes(origin)) return { Vary: 'Origin' };
  return { 'Access-Control-Allow-Origin': origin, Vary: 'Origin' };
}

/** The headers of a preflight answer (OPTIONS). */
export function preflightHeaders(headers, allowedOrigins) {
  const base = corsHeaders(headers.origin, allowedOrigins);
  if (!base['Access-Control-Allow-Origin']) return base;
  return {
    ...base,
    'Access-Control-Allow-Methods': 'POST, OPTIONS',
    'Access-Control-Allow-Headers': 'Content-Type, Authorization',
    'Access-Control-Max-Age': '600',
    // Chromium asks before a page reaches a loopback or private address.
    ...(headers['access-control-request-private-network'] === 'true' ? { 'Access-Control-Allow-Private-Network': 'true' } : {}),
  };
}
