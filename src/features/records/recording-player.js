// The one audio player of the Recordings tab. The shell streams a recording's file from disk under
// the page's own origin, so a long consultation starts at once and is never held in memory whole.
import { byId } from '../../core/frame/dom.js';
import { showError } from '../../core/frame/dialogs.js';
import { getStatusText, setStatusText } from '../../core/frame/status.js';
import { errorMessage } from '../../core/frame/text.js';
import { localAudioAddress, wavDataBytes } from './record-display.js';

// A player that neither plays nor fails within this time is reported as failed.
const PLAYABLE_WAIT_MS = 20000;
const HEADER_BYTES = 4096;
const LOADING_TEXT = 'Loading audio…';

// Each Play supersedes the one before; a late answer for an earlier Play is dropped.
let playSerial = 0;
// While a Play waits for its file: the status line it found, given back if the Play is overtaken.
let loading = null;

function endLoading() {
  if (!loading) return;
  const { statusBefore } = loading;
  loading = null;
  if (getStatusText() === LOADING_TEXT) setStatusText(statusBefore || 'Ready');
}

const player = () => byId('recordingsPlayer');

/** Stops, hides and clears the player and puts it back beside the list. */
export function resetRecordingsPlayer() {
  playSerial += 1;
  // A list redraw or a logout overtaking a Play does not leave "Loading audio…" behind.
  endLoading();
  const el = player();
  if (!el) return;
  el.pause();
  el.removeAttribute('src');
  el.load();
  el.classList.add('hidden');
  const list = byId('recordingsList');
  if (list && el.previousElementSibling !== list) list.after(el);
}

// The first bytes of the address: { type, bytes, more } (more: the file goes on beyond them).
// XMLHttpRequest, since the engine's fetch does not serve the shell's own scheme; a range, so a
// long file is not read whole.
function readHead(address) {
  return new Promise((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('GET', address);
    xhr.setRequestHeader('Range', `bytes=0-${HEADER_BYTES - 1}`);
    xhr.responseType = 'arraybuffer';
    xhr.onload = () => {
      const all = new Uint8Array(xhr.response || new ArrayBuffer(0));
      const bytes = all.subarray(0, HEADER_BYTES);
      // "bytes 0-4095/123456": the whole file's length; without a range answer, what came.
      const total = Number((/\/(\d+)\s*$/.exec(xhr.getResponseHeader('content-range') || '') || [])[1] ?? all.length);
      resolve({
        ok: xhr.status === 200 || xhr.status === 206, status: xhr.status,
        type: (xhr.getResponseHeader('content-type') || '').toLowerCase(),
        bytes, more: total > bytes.length,
      });
    };
    xhr.onerror = () => reject(new Error('The audio file could not be read.'));
    xhr.send();
  });
}

// The shell answers a file it will not play with text/plain and its reason; a WAV file's first
// bytes tell whether it holds any audio.
async function checkAudioAddress(address) {
  const head = await readHead(address);
  if (!head.ok || !head.type.startsWith('audio/')) {
    const reason = new TextDecoder().decode(head.bytes).trim().slice(0, 300);
    throw new Error(reason || `The audio file could not be read (${head.status}).`);
  }
  const wav = wavDataBytes(head.bytes, { more: head.more });
  if (!wav.ok) throw new Error(wav.error);
  if (wav.dataBytes === 0) throw new Error('Empty audio data');
}

function untilPlayable(el) {
  return new Promise((resolve, reject) => {
    const done = (fn, value) => {
      clearTimeout(timer);
      el.removeEventListener('canplay', onReady);
      el.removeEventListener('error', onError);
      fn(value);
    };
    const onReady = () => done(resolve);
    const onError = () => {
      const e = el.error;
      done(reject, new Error((e && e.message) || 'The audio could not be decoded.'));
    };
    const timer = setTimeout(() => done(reject, new Error('The audio did not load in time.')), PLAYABLE_WAIT_MS);
    el.addEventListener('canplay', onReady);
    el.addEventListener('error', onError);
  });
}

// Starts at `at` seconds once the player knows the file's length.
function seekWhenLoaded(el, at) {
  if (!(at > 0)) return;
  if (el.readyState >= 1) el.currentTime = at;
  else el.addEventListener('loadedmetadata', () => { el.currentTime = at; }, { once: true });
}

/**
 * Plays the file under the row, from `at` seconds (the start by default): "Loading audio…", then
 * "Ready" once it plays; a failure shows "Playback failed" with its reason. When that file is the
 * one already in the player, it only moves there and plays. Resolves when playback has started
 * or failed.
 */
export async function playRecordingFile(path, row, { at = 0 } = {}) {
  const current = player();
  if (current && !current.classList.contains('hidden') && current.src && current.getAttribute('src') === localAudioAddress(path) && !loading) {
    seekWhenLoaded(current, at);
    current.play().catch(() => {});
    return;
  }
  resetRecordingsPlayer();
  const serial = playSerial;
  const el = player();
  const statusBefore = getStatusText();
  setStatusText(LOADING_TEXT);
  loading = { statusBefore };
  try {
    if (!el) throw new Error('The audio player is missing.');
    const address = localAudioAddress(path);
    await checkAudioAddress(address);
    if (serial !== playSerial) return;
    if (row) row.after(el);
    el.src = address;
    seekWhenLoaded(el, at);
    el.classList.remove('hidden');
    const playable = untilPlayable(el);
    el.play().catch(() => {}); // a refused start leaves the controls to the user
    await playable;
    if (serial !== playSerial) return;
    loading = null;
    setStatusText('Ready');
  } catch (err) {
    if (serial !== playSerial) return;
    // The status line does not stay on "Loading audio…" after a failure.
    endLoading();
    await showError('Playback failed', errorMessage(err));
  }
}
