// Minimal Firestore REST client for Node tools (provisioning, test seeding). Talks to the
// emulator when given its host, otherwise to firestore.googleapis.com with a bearer token.

export function toValue(v) {
  if (v === null || v === undefined) return { nullValue: null };
  if (typeof v === 'boolean') return { booleanValue: v };
  if (typeof v === 'number') return Number.isInteger(v) ? { integerValue: String(v) } : { doubleValue: v };
  if (typeof v === 'string') return { stringValue: v };
  if (v instanceof Date) return { timestampValue: v.toISOString() };
  if (Array.isArray(v)) return { arrayValue: { values: v.map(toValue) } };
  if (typeof v === 'object') return { mapValue: { fields: toFields(v) } };
  throw new Error(`cannot store a value of type ${typeof v}`);
}

export function toFields(obj) {
  return Object.fromEntries(Object.entries(obj).map(([k, v]) => [k, toValue(v)]));
}

export function fromValue(v) {
  if ('nullValue' in v) return null;
  if ('booleanValue' in v) return v.booleanValue;
  if ('integerValue' in v) return Number(v.integerValue);
  if ('doubleValue' in v) return v.doubleValue;
  if ('stringValue' in v) return v.stringValue;
  if ('timestampValue' in v) return new Date(v.timestampValue);
  if ('arrayValue' in v) return (v.arrayValue.values || []).map(fromValue);
  if ('mapValue' in v) return fromFields(v.mapValue.fields || {});
  return v;
}

export function fromFields(fields) {
  return Object.fromEntries(Object.entries(fields || {}).map(([k, v]) => [k, fromValue(v)]));
}

// { emulatorHost } or { accessToken } → a client for one project's default database.
export function firestoreRest(projectId, { emulatorHost = '', accessToken = '' } = {}) {
  const base = emulatorHost
    ? `http://${emulatorHost}/v1/projects/${projectId}/databases/(default)/documents`
    : `https://firestore.googleapis.com/v1/projects/${projectId}/databases/(default)/documents`;
  // The emulator treats "Bearer owner" as an administrator, which bypasses security rules.
  const headers = { 'Content-Type': 'application/json', Authorization: `Bearer ${emulatorHost ? 'owner' : accessToken}` };

  async function call(method, url, body) {
    const res = await fetch(url, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
    const text = await res.text();
    let json = null;
    try { json = text ? JSON.parse(text) : null; } catch { /* not JSON */ }
    if (!res.ok) {
      const err = new Error(`${method} ${url.replace(base, '')}: ${res.status} ${(json && json.error && json.error.message) || text}`);
      err.status = res.status;
      throw err;
    }
    return json;
  }
  const docId = (doc) => doc.name.split('/').pop();

  return {
    // Creates a document; fails with status 409 when it exists. Without id the store picks one.
    async create(collection, id, data) {
      const q = id ? `?documentId=${encodeURIComponent(id)}` : '';
      return docId(await call('POST', `${base}/${collection}${q}`, { fields: toFields(data) }));
    },
    // Creates or replaces a document.
    async set(collection, id, data) {
      await call('PATCH', `${base}/${collection}/${encodeURIComponent(id)}`, { fields: toFields(data) });
    },
    async get(collection, id) {
      try {
        return fromFields((await call('GET', `${base}/${collection}/${encodeURIComponent(id)}`)).fields);
      } catch (e) {
        if (e.status === 404) return null;
        throw e;
      }
    },
    async list(collection) {
      const out = [];
      let pageToken = '';
      do {
        const q = new URLSearchParams({ pageSize: '300' });
        if (pageToken) q.set('pageToken', pageToken);
        const body = await call('GET', `${base}/${collection}?${q}`);
        for (const d of (body && body.documents) || []) out.push({ id: docId(d), data: fromFields(d.fields) });
        pageToken = (body && body.nextPageToken) || '';
      } while (pageToken);
      return out;
    },
    // Many creates-or-replaces, 400 to a request.
    async setMany(entries) {
      const root = base.slice(base.indexOf('/projects/') + 1);
      for (let i = 0; i < entries.length; i += 400) {
        const writes = entries.slice(i, i + 400).map(([path, data]) => ({ update: { name: `${root}/${path}`, fields: toFields(data) } }));
        await call('POST', `${base}:commit`, { writes });
      }
    },
  };
}
