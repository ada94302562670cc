// Cloud-client configuration: the client settings come from the `firebase` block of the
// shell-supplied overrides (window.ORVANE_CONFIG, via settings.js); `emulatorHost` ("host:port") points the client
// at a local Firestore emulator instead of the deployment's project, `authEmulatorHost` its
// sign-in at a local Auth emulator.
//
// The SDK is a script of its own (cloud-sdk.js), fetched after the page has started; the client is
// made at the first store call, which is the login's, not at boot.
import { getFirebaseConfig } from '../settings.js';
import { sideScript } from '../frame/side-script.js';

export const loadCloudSdk = sideScript('cloud-sdk.js', new URL('./cloud-sdk.js', import.meta.url).href);

export const FIREBASE_SETTING_NAMES = ['apiKey', 'authDomain', 'projectId', 'storageBucket', 'messagingSenderId', 'appId'];

// The deployment's values are supplied with the build through ORVANE_CONFIG; none are built in.
const DEFAULT_FIREBASE_SETTINGS = Object.freeze({
  apiKey: '',
  authDomain: '',
  projectId: '',
  storageBucket: '',
  messagingSenderId: '',
  appId: '',
});

export function readFirebaseSettings(block = getFirebaseConfig()) {
  block = block && typeof block === 'object' ? block : {};
  const out = {};
  for (const name of FIREBASE_SETTING_NAMES) {
    const v = block[name];
    out[name] = typeof v === 'string' && v.trim() ? v.trim() : DEFAULT_FIREBASE_SETTINGS[name];
  }
  const text = (v) => (typeof v === 'string' ? v.trim() : '');
  return { settings: out, emulatorHost: text(block.emulatorHost), authEmulatorHost: text(block.authEmulatorHost) };
}

// "127.0.0.1:8080" → { host, port }; anything unusable → null.
export function parseEmulatorHost(value) {
  const m = /^\[?([^\]]+?)\]?:(\d{1,5})$/.exec(String(value || '').trim());
  if (!m) return null;
  const port = Number(m[2]);
  return port > 0 && port < 65536 ? { host: m[1], port } : null;
}

// The client of this session, as a promise of { sdk, firestore, auth }, or null before the first call.
let client = null;

// Sign-in is made once per page, with the app: it keeps its user in memory only, so nothing of a
// session outlives a logout or the app.
let auth = null;

function authOf(sdk, app, authEmulator) {
  if (!auth) {
    auth = sdk.initializeAuth(app, { persistence: sdk.inMemoryPersistence });
    if (authEmulator) sdk.connectAuthEmulator(auth, `http://${authEmulator.host}:${authEmulator.port}`, { disableWarnings: true });
  }
  return auth;
}

async function makeClient(block) {
  const { settings, emulatorHost, authEmulatorHost } = readFirebaseSettings(block);
  const emulator = parseEmulatorHost(emulatorHost);
  const authEmulator = parseEmulatorHost(authEmulatorHost);
  // A mistyped emulator address must not silently fall through to the real project.
  if (emulatorHost && !emulator) throw new Error(`The emulator host "${emulatorHost}" is not in host:port form.`);
  if (authEmulatorHost && !authEmulator) throw new Error(`The emulator host "${authEmulatorHost}" is not in host:port form.`);
  if (!settings.projectId) {
    throw new Error('The cloud store is not configured (projectId is missing).');
  }
  const sdk = await loadCloudSdk();
  // The SDK wants an API key even against the emulator, where it is not checked.
  const appSettings = { ...settings };
  if (emulator && !appSettings.apiKey) appSettings.apiKey = 'emulator';
  const app = sdk.getApps()[0] || sdk.initializeApp(appSettings);
  const firestore = sdk.getFirestore(app);
  if (emulator) sdk.connectFirestoreEmulator(firestore, emulator.host, emulator.port);
  return { sdk, firestore, auth: authOf(sdk, app, authEmulator) };
}

/** The SDK and the session's client, made at the first call; later calls share them. */
export function getClient(block = getFirebaseConfig()) {
  if (!client) {
    client = makeClient(block);
    // A failed start (no configuration, the script not loaded) is tried again at the next call.
    client.catch(() => { client = null; });
  }
  return client;
}

// Ends the client: the signed-in user is signed out, its memory cache and any writes still queued
// in it are dropped, and the next call starts a new one. The app keeps no persistent cache, so
// nothing outlives this.
export async function resetClient() {
  const old = client;
  client = null;
  if (!old) return;
  try {
    const { sdk, firestore, auth: signIn } = await old;
    if (signIn.currentUser) await sdk.signOut(signIn);
    await sdk.terminate(firestore);
  } catch (err) {
    console.warn('Cloud client did not shut down cleanly:', err && err.message ? err.message : err);
  }
}
