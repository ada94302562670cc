// The page in the secured mode for one page test file: the secured stack for the file's project
// (the rules enforced, the Auth emulator, the clinic access service), pages served on loopback
// ports the service lets in, and seeding that keeps credentials where the service keeps them.
//
//   const secured = await startSecuredPage({ projectId, pages: 2 });   — the project starts empty
//   await secured.seed([['users/u1', { email, clinicId, role, passwordHash }], ['clinics/c1', {...}]]);
//   const ui = await secured.openPage({ config: { page: { STORE_WRITE_TIMEOUT_MS: '2000' } }, hooks: true });
//   getDoc(secured.host, projectId, 'patients/p1')   — reads as the owner, past the rules
//   await secured.stop()                             — the pages still open, then the stack
//
// pages     how many pages may be open at once (each needs an origin the service allows).
// Other options go to startSecuredStack (firestoreHost, mailDir, openaiBaseUrl, env).
import { LEGACY_FIELDS, CREDENTIALS, legacyCredential } from '../../../services/credential-store.mjs';
import { clearProject, putDocs } from '../../support/firestore-emulator.mjs';
import { startSecuredStack } from '../../support/secured-stack.mjs';
import { fastHash } from '../../support/session-page.mjs';
import { holdPageServer, launchPage } from './harness.mjs';

/**
 * Seed entries as the old mode stored them → the same with every users document's credential
 * (`passwordHash`, or a plain `password`, hashed here) in user_credentials/<document id>.
 */
async function withCredentialsApart(entries) {
  const out = [];
  for (const [path, data] of entries) {
    const [collection, docId, ...rest] = path.split('/');
    if (collection !== 'users' || rest.length || !data || !LEGACY_FIELDS.some((f) => f in data)) {
      out.push([path, data]);
      continue;
    }
    const { passwordHash, password, ...user } = data;
    out.push([path, user]);
    const legacy = legacyCredential({ passwordHash, password });
    if (legacy) {
      const hash = legacy.passwordHash ?? await fastHash(legacy.password);
      out.push([`${CREDENTIALS}/${docId}`, { passwordHash: hash, updatedAtMs: 1 }]);
    }
  }
  return out;
}

export async function startSecuredPage({ projectId, pages = 1, env = {}, ...stackOptions }) {
  // Each page's server listens from here on, so no other process takes its port while the stack starts.
  const servers = [];
  for (let i = 0; i < pages; i++) servers.push(await holdPageServer());
  const free = [...servers];
  const closeServers = () => Promise.all(servers.map((s) => s.close()));
  const origins = servers.map((s) => s.url);
  let stack;
  try {
    stack = await startSecuredStack({
      projectId, ...stackOptions, env: { ...env, ALLOWED_ORIGINS: [env.ALLOWED_ORIGINS, ...origins].filter(Boolean).join(',') },
    });
  } catch (err) {
    await closeServers();
    throw err;
  }
  const open = new Set();
  try {
    // A reused emulator may still hold an earlier run's documents.
    await clearProject(stack.firestoreHost, projectId);
  } catch (err) {
    await stack.stop();
    await closeServers();
    throw err;
  }

  const secured = {
    projectId,
    stack,
    host: stack.firestoreHost,
    /** The page's settings for this stack: `firebase` and the secured `page` block, plus `page`. */
    config(page = {}) {
      return { page: { ...stack.page, ...page }, firebase: stack.firebase };
    },
    /** Writes documents as the owner (past the rules); credentials go to user_credentials. */
    async seed(entries) {
      await putDocs(stack.firestoreHost, projectId, await withCredentialsApart(entries));
    },
    put: (path, data) => secured.seed([[path, data]]),
    /**
     * launchPage's options (bridge, storage, path, hooks, waitForBoot) with `config.page` added to
     * the secured settings; on a port the service allows. Close it with its close().
     */
    async openPage({ config = {}, ...options } = {}) {
      const server = free.shift();
      if (server === undefined) throw new Error(`startSecuredPage: more than ${pages} page(s) open at once`);
      let ui;
      try {
        ui = await launchPage({ ...options, server, config: { ...config, ...secured.config(config.page) } });
      } catch (err) {
        free.push(server);
        throw err;
      }
      const close = ui.close;
      ui.close = async () => {
        if (!open.delete(ui)) return;
        await close();
        free.push(server);
      };
      open.add(ui);
      return ui;
    },
    async stop() {
      for (const ui of [...open]) await ui.close();
      await stack.stop();
      await closeServers();
    },
  };
  return secured;
}
