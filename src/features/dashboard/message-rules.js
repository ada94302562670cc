// How the dashboard reads the speech backend's messages and the installer's reports. Pure: no
// DOM, no timers, no shell. Backend output is outside input, so every field is read defensively:
// a wrong type never throws, it counts as missing.
import { asNumber, asText } from '../../core/frame/text.js';

export const RECORD_LABEL_IDLE = '⬤\u00a0\u00a0Start Recording';
export const RECORD_LABEL_STOP = '⬛\u00a0\u00a0Stop Recording';
export const STATUS_ERROR_MAX_CHARS = 120;
export const FINAL_PROGRESS_HIDE_MS = 600;
export const BLINK_INTERVAL_MS = 600;
export const DURATION_INTERVAL_MS = 250;

export function clampPercentValue(value) {
  const n = asNumber(value) ?? 0;
  return Math.min(100, Math.max(0, n));
}

/** The status dot for a backend `fg` value. */
export function dotForFg(fg) {
  if (fg === 'green') return 'green';
  if (fg === 'red') return 'red';
  return 'amber';
}

function mentionsModelLoading(lower) {
  return (lower.includes('downloading') && lower.includes('whisper model'))
    || (lower.includes('still loading') && lower.includes('model'))
    || lower.includes('loading model');
}

/**
 * The model-load flag after a status text: set while a model is downloaded or loaded, cleared
 * once the backend reports it loaded or busy with a recording, else unchanged.
 */
export function loadFlagAfterStatus(text, current) {
  const lower = asText(text).toLowerCase();
  if (mentionsModelLoading(lower) || lower.includes('model download error')) return true;
  if (lower.includes('model loaded') || lower.includes('transcribing') || lower.includes('processing') || lower === 'ready') return false;
  return !!current;
}

/**
 * A percent progress message → what to show. The shell's own percentages (read from the
 * backend's error stream) belong to model downloads while a model loads, so they are dropped
 * then; the bar would otherwise jump between the download and a transcription.
 *   { loadFlag, ignore: true } | { loadFlag, ignore: false, percent, statusText: text | null }
 */
export function percentProgressView(msg, loadFlag, transcribing = true) {
  const text = asText(msg && msg.text);
  const flag = !!loadFlag || mentionsModelLoading(text.toLowerCase());
  // The shell reads the backend's two streams apart, so a bar from the error stream can arrive
  // after the transcription it measured has been reported done: outside a transcription it is stale.
  if (msg && msg.source === 'stderr_tqdm' && (flag || !transcribing)) return { loadFlag: flag, ignore: true };
  const percent = clampPercentValue(msg && msg.value);
  let statusText = null;
  if (text !== '') statusText = text;
  else if (percent > 0) statusText = `Transcribing… ${Math.round(percent)}%`;
  return { loadFlag: flag, ignore: false, percent, statusText };
}

/** A final progress message → the bar's percentage (100 without a value) and the status text or null. */
export function finalProgressView(msg) {
  const raw = msg ? msg.value : undefined;
  const percent = raw === undefined || raw === null ? 100 : clampPercentValue(raw);
  const text = asText(msg && msg.text);
  return { percent, statusText: text !== '' ? text : null };
}

/** The first characters of a backend error for the status pill (whole characters, never half a pair). */
export function errorStatusText(message) {
  const chars = Array.from(asText(message));
  return chars.length > STATUS_ERROR_MAX_CHARS ? chars.slice(0, STATUS_ERROR_MAX_CHARS).join('') : chars.join('');
}

/** Title and message of a backend warning, information or error dialog. */
export function dialogTexts(msg, defaultTitle) {
  const title = asText(msg && msg.title);
  return { title: title !== '' ? title : defaultTitle, message: asText(msg && msg.message) };
}

/** The recording indicator's label: the source and, for the native capture engine, its name. */
export function recordingLabel(msg) {
  const source = asText(msg && msg.source).trim();
  if (!msg || msg.native_capture !== true) return source;
  const engine = asText(msg.capture_engine).trim().split(/\s+/)[0] || 'native';
  return `${source} · ${engine}`;
}

/** One drawing of the blinking indicator: phase false is the hollow amber glyph. */
export function indicatorView(phase, label) {
  const glyph = phase ? '●' : '○';
  return { text: `${glyph}  REC  ·  ${asText(label)}`, colour: phase ? 'red' : 'amber' };
}

const pad2 = (n) => String(n).padStart(2, '0');

/** Elapsed milliseconds as minutes:seconds; minutes run on past 59, negative time is 00:00. */
export function formatElapsed(ms) {
  const n = Number(ms);
  if (!Number.isFinite(n) || n <= 0) return '00:00';
  const totalSeconds = Math.floor(n / 1000);
  return `${pad2(Math.floor(totalSeconds / 60))}:${pad2(totalSeconds % 60)}`;
}

/** A byte count for people; none or not a number gives ''. */
export function formatBytes(count) {
  if (typeof count !== 'number' || Number.isNaN(count)) return '';
  const KB = 1024;
  const MB = KB * 1024;
  const GB = MB * 1024;
  if (count < KB) return `${count} B`;
  if (count < MB) return `${(count / KB).toFixed(1)} KB`;
  if (count < GB) return `${(count / MB).toFixed(1)} MB`;
  return `${(count / GB).toFixed(1)} GB`;
}

function roundedPercent(value) {
  const n = asNumber(value) ?? 0;
  return Math.min(100, Math.max(0, Math.round(n)));
}

const isCount = (v) => typeof v === 'number' && Number.isFinite(v);

/**
 * An installer progress report → what the bar and the status show, or null when the report
 * has no known phase.
 *   { indeterminate: true, statusText } | { indeterminate: false, percent, statusText }
 */
export function installProgressView(payload) {
  const p = payload && typeof payload === 'object' ? payload : {};
  switch (p.phase) {
    case 'downloading': {
      if (p.indeterminate === true) {
        const got = formatBytes(p.downloaded);
        return { indeterminate: true, statusText: got ? `Downloading backend… ${got}` : 'Downloading backend…' };
      }
      const percent = roundedPercent(p.percent);
      const got = formatBytes(p.downloaded);
      const total = formatBytes(p.total);
      const statusText = got && total
        ? `Downloading backend… ${got} / ${total} (${percent}%)`
        : `Downloading backend… ${percent}%`;
      return { indeterminate: false, percent, statusText };
    }
    case 'extracting': {
      const percent = roundedPercent(p.percent);
      const statusText = isCount(p.current) && isCount(p.total)
        ? `Extracting backend… ${p.current} / ${p.total} files`
        : 'Extracting backend…';
      return { indeterminate: false, percent, statusText };
    }
    case 'complete':
      return { indeterminate: false, percent: 100, statusText: 'Backend installed' };
    default:
      return null;
  }
}

/** The "Backend Crashed" dialog's message for a `python-terminated` payload. */
export function crashMessage(payload) {
  const p = payload && typeof payload === 'object' ? payload : {};
  // The shell sends null when the process ended without an exit code.
  const code = p.code === undefined || p.code === null ? 'null' : asText(p.code);
  const stderr = asText(p.stderr).trim();
  let text = `The Python backend process terminated unexpectedly.\n\nExit code: ${code}`;
  if (stderr) text += `\n\n${stderr}`;
  return text;
}

/** The question asked before switching the speech model once one is loaded. */
export function modelChangeQuestion(previous, next) {
  return `Switch from "${asText(previous)}" to "${asText(next)}"?\nThis will re-download / reload the model.`;
}

/** The first line of a transcript entry: its stamp in brackets. */
export const entryHeader = (stamp) => `[${stamp}]`;

/** One transcript entry as appended to a pane. */
export function transcriptEntry(stamp, text) {
  return `${entryHeader(stamp)}\n${text}\n\n`;
}

/** The status while a recording of an earlier session is still being stopped. */
export const EARLIER_RECORDING_STATUS = "The previous session's recording is still being stopped…";

/** How long a logout waits for the files of the recording it stopped. */
export const RECORDING_FILES_WAIT_MS = 15000;

const forPatient = (name) => (asText(name).trim() ? ` for ${asText(name).trim()}` : '');

/** The question of a logout while a recording is under way. */
export function recordingLogoutQuestion(patientName) {
  return `A recording is under way. Stop it and keep it${forPatient(patientName)}?`;
}

/** Why the active patient cannot change while a recording runs. */
export function recordingHoldReason(patientName) {
  const name = asText(patientName).trim();
  return name ? `Recording for ${name} is under way.` : 'A recording is under way.';
}

/** The status while a logout waits for the recording it stopped. */
export function keepingRecordingStatus(patientName) {
  return `Keeping the recording${forPatient(patientName)}…`;
}

/** The question when the stopped recording's files did not come within the wait. */
export function recordingNotHandedOverText(patientName, waitMs) {
  const seconds = Math.round(asNumber(waitMs) / 1000);
  const name = asText(patientName).trim();
  const under = name ? `under ${name}` : 'under its patient';
  return `The speech backend has not handed over the recording within ${seconds} s. Stay signed in and it `
    + `is stored ${under} as soon as it comes; log out now and it is kept on this computer when it comes, `
    + `and stored ${under} at your next login.`;
}

export const ENGINE_NAME_MAX_CHARS = 120;

/** What an `engine` message says: the engine's name ('' when none is configured) and whether
 *  the model sizes change what transcribes. */
export function engineView(msg) {
  const name = typeof msg?.name === 'string' ? msg.name.trim().slice(0, ENGINE_NAME_MAX_CHARS) : '';
  return { name, modelSizes: msg?.model_sizes === true };
}
