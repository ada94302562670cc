// A stand-in for the outside password-reset service, on loopback:
//   POST /forgot-password  { email }                     → 200 { ok: true } (not read by the page)
//   POST /reset-password   { email, token, newPassword } → by default 200 { ok: true } for the
//                                                           configured valid token, else 400
// Every request is recorded ({ method, path, headers, body }). CORS headers let the page, served
// from another origin, call it the way it calls the real service.
//
//   const svc = await startResetServiceDouble({ validToken: 'tok' });
//   svc.url, svc.requests, svc.respondWith('/reset-password', { status, body, raw }), svc.close()
import { createServer } from 'node:http';

export async function startResetServiceDouble({ validToken = 'valid-token' } = {}) {
  const requests = [];
  const overrides = new Map();
  const sockets = new Set();

  const server = createServer((req, res) => {
    const cors = {
      'Access-Control-Allow-Origin': req.headers.origin || '*',
      'Access-Control-Allow-Methods': 'POST, OPTIONS',
      'Access-Control-Allow-Headers': 'Content-Type',
      'Access-Control-Max-Age': '600',
    };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors);
      res.end();
      return;
    }
    let raw = '';
    req.setEncoding('utf8');
    req.on('data', (c) => { raw += c; });
    req.on('end', () => {
      const path = new URL(req.url, 'http://x').pathname;
      let body = null;
      try { body = raw ? JSON.parse(raw) : null; } catch { body = raw; }
      requests.push({ method: req.method, path, headers: { 'content-type': req.headers['content-type'] || '' }, body });

      const send = (status, payload, isRaw = false) => {
        res.writeHead(status, { ...cors, 'Content-Type': isRaw ? 'text/plain' : 'application/json' });
        res.end(isRaw ? String(payload) : JSON.stringify(payload));
      };
      const o = overrides.get(path);
      if (o) {
        if (o.raw !== undefined) send(o.status ?? 200, o.raw, true);
        else send(o.status ?? 200, o.body ?? {});
        return;
      }
      if (req.method !== 'POST') return send(405, { ok: false, error: 'Method not allowed' });
      if (path === '/forgot-password') return send(200, { ok: true });
      if (path === '/reset-password') {
        const b = body && typeof body === 'object' ? body : {};
        if (!b.email || !b.token || !b.newPassword) return send(400, { ok: false, error: 'Missing fields' });
        if (b.token !== validToken) return send(400, { ok: false, error: 'This reset link has expired.' });
        return send(200, { ok: true });
      }
      return send(404, { ok: false, error: 'Not found' });
    });
  });
  server.on('connection', (s) => { sockets.add(s); s.on('close', () => sockets.delete(s)); });
  await new Promise((ok, fail) => { server.once('error', fail); server.listen(0, '127.0.0.1', ok); });
  const { port } = server.address();

  return {
    url: `http://127.0.0.1:${port}`,
    port,
    requests,
    // Fixed answer for a path: { status, body } as JSON, or { status, raw } as plain text.
    respondWith(path, answer) { overrides.set(path, answer); },
    reset() { overrides.clear(); requests.length = 0; },
    posts(path) { return requests.filter((r) => r.method === 'POST' && r.path === path); },
    close: () => new Promise((ok) => { for (const s of sockets) s.destroy(); server.close(() => ok()); }),
  };
}
