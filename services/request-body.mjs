// Reading a request's JSON body within a size limit. Under Cloud Functions the framework has read
// the body already (req.rawBody); a plain Node server reads it here.

// Past the limit the rest is still read (and dropped) so that the client gets the 413 answer
// instead of a reset connection; past this much more the connection is cut.
const DRAIN_BYTES = 1024 * 1024;

/**
 * → { raw: Buffer } | { tooLarge: true } | { aborted: true } | { timedOut: true } — timedOut when
 * the body has not ended within timeoutMs (a client that never finishes holds nothing open).
 */
export function readBody(req, limit, timeoutMs = 0) {
  if (Buffer.isBuffer(req.rawBody)) return Promise.resolve(req.rawBody.length > limit ? { tooLarge: true } : { raw: req.rawBody });
  return new Promise((resolve, reject) => {
    const chunks = [];
    let size = 0;
    let tooLarge = Number(req.headers['content-length']) > limit;
    let done = false;
    let timer = null;
    const finish = (value) => { if (!done) { done = true; clearTimeout(timer); resolve(value); } };
    if (timeoutMs > 0) timer = setTimeout(() => finish({ timedOut: true }), timeoutMs);
    if (Number(req.headers['content-length']) > limit + DRAIN_BYTES) {
      req.resume();
      finish({ tooLarge: true });
      return;
    }
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > limit) {
        tooLarge = true;
        chunks.length = 0;
        if (size > limit + DRAIN_BYTES) {
          req.destroy();
          finish({ aborted: true });
        }
      } else if (!tooLarge) {
        chunks.push(chunk);
      }
    });
    req.on('end', () => finish(tooLarge ? { tooLarge: true } : { raw: Buffer.concat(chunks) }));
    req.on('close', () => finish({ aborted: true }));
    req.on('error', (err) => { if (!done) { done = true; clearTimeout(timer); reject(err); } });
  });
}

/** Body bytes → the JSON object they hold, or null when they are not one. */
export function parseJsonObject(raw) {
  try {
    const value = JSON.parse(raw.toString('utf8'));
    return value && typeof value === 'object' && !Array.isArray(value) ? value : null;
  } catch {
    return null;
  }
}
