// Cloud-client configuration: the six client settings come from the `firebase` block of the
// shell-supplied overrides (window.ORVANE_CONFIG, via settings.js); `emulatorHost` ("host:port") points the client
// at a local Firestore emulator instead of the deployment's project.
import { initializeApp, getApps } from 'firebase/app';
import { getFirestore, connectFirestoreEmulator, terminate } from 'firebase/firestore';
import { getFirebaseConfig } from '../settings.js';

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
  const host = typeof block.emulatorHost === 'string' ? block.emulatorHost.trim() : '';
  return { settings: out, emulatorHost: host };
}

// "127.0.0.1:8080" → { host, port }; anything unusable → null.
export function parseEmulatorHost(value) {
  const m = /^\[?([^\]]+?)\]?:(\d{1,5})$/.exec(String(value || '').trim());
  if (!m) return null;
  const port = Number(m[2]);
  return port > 0 && port < 65536 ? { host: m[1], port } : null;
}

let db = null;

// Initialises the client once; later calls return the same instance.
export function initFirebase(block = getFirebaseConfig()) {
  if (db) return db;
  const { settings, emulatorHost } = readFirebaseSettings(block);
  const emulator = parseEmulatorHost(emulatorHost);
  // A mistyped emulator address must not silently fall through to the real project.
  if (emulatorHost && !emulator) throw new Error(`The emulator host "${emulatorHost}" is not in host:port form.`);
  if (!settings.projectId) {
    throw new Error('The cloud store is not configured (projectId is missing).');
  }
  // The SDK wants an API key even against the emulator, where it is not checked.
  const appSettings = { ...settings };
  if (emulator && !appSettings.apiKey) appSettings.apiKey = 'emulator';
  const app = getApps()[0] || initializeApp(appSettings);
  const firestore = getFirestore(app);
  if (emulator) connectFirestoreEmulator(firestore, emulator.host, emulator.port);
  db = firestore;
  return db;
}

export function getDb() {
  return db || initFirebase();
}

// Ends the client: its memory cache and any writes still queued in it are dropped, and the next
// getDb() starts a new one. The app keeps no persistent cache, so nothing outlives this.
export async function resetDb() {
  const old = db;
  db = null;
  if (!old) return;
  try {
    await terminate(old);
  } catch (err) {
    console.warn('Cloud client did not shut down cleanly:', err && err.message ? err.message : err);
  }
}
