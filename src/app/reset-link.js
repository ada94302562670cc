// Recognising a password-reset link. Both forms are accepted:
//   …/#/reset-password?email=…&token=…   (parameters inside the fragment)
//   …/?email=…&token=…#/reset-password   (parameters in the query, route in the fragment)
// Pure: takes the address as text.

export const RESET_ROUTE = 'reset-password';

function decode(part) {
  try {
    return decodeURIComponent(part);
  } catch {
    return part;
  }
}

// A literal "+" stays a "+": e-mail addresses and tokens may hold one, and neither holds blanks.
function parseParams(paramText) {
  const out = new Map();
  for (const pair of paramText.split('&')) {
    if (!pair) continue;
    const eq = pair.indexOf('=');
    const name = decode(eq >= 0 ? pair.slice(0, eq) : pair);
    if (!out.has(name)) out.set(name, decode(eq >= 0 ? pair.slice(eq + 1) : ''));
  }
  return out;
}

export function parseResetParamsFromUrl(href) {
  let url;
  try {
    url = new URL(String(href));
  } catch {
    return null;
  }
  const fragment = url.hash || '';
  const q = fragment.indexOf('?');
  let route = q >= 0 ? fragment.slice(0, q) : fragment;
  if (route.startsWith('#')) route = route.slice(1);
  if (route.startsWith('/')) route = route.slice(1);
  const paramText = q >= 0 ? fragment.slice(q + 1) : url.search.replace(/^\?/, '');
  if (route !== RESET_ROUTE && !route.startsWith(`${RESET_ROUTE}/`)) return null;
  const params = parseParams(paramText);
  const email = params.get('email') || '';
  const token = params.get('token') || '';
  if (!email || !token) return null;
  return { email, token };
}

// The address with query and fragment dropped, so the token does not stay visible.
export function addressWithoutParams(href) {
  try {
    const url = new URL(String(href));
    return url.pathname;
  } catch {
    return null;
  }
}
