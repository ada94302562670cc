// The connectivity probe's address: a fresh time parameter defeats every cache. Pure.

export function buildProbeUrl(base, nowMs) {
  const url = base == null ? '' : String(base);
  return `${url}${url.includes('?') ? '&' : '?'}ts=${nowMs}`;
}
