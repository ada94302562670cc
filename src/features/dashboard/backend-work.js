// Whose recording each speech backend message reports on. The backend knows nothing of sessions:
// it records one recording at a time and transcribes finished ones in order, one after another,
// while the page's users log in and out. So each recording is tagged with the session that
// started it ({ session, patient }), and the tag follows the messages about it: its stop and its
// files, then its transcription's status, progress, text and closing messages. A message whose
// tag belongs to an ended session is the caller's to drop. Pure: no DOM, no timers.
import { asText } from '../../core/frame/text.js';

/** Whether a tag's session has ended (or it had none): its messages are no one's to see now. */
export function tagEnded(tag, currentSession) {
  return !!tag && (tag.session === null || tag.session !== currentSession);
}

const lower = (msg) => asText(msg && msg.text).trim().toLowerCase();
// Status texts of a transcription at work, as the page's model-load tracking reads them too.
const isTranscriptionStatus = (text) => text.includes('transcribing') || text.includes('processing');
// Status texts of the transcription that runs alongside the recording under way.
const isLiveStatus = (text) => text.startsWith('transcribing as you speak') || text.startsWith('transcription fell behind');

export class BackendWork {
  constructor() {
    this.reset();
  }

  /** Nothing under way: a new backend, or the old one ended. */
  reset() {
    // The recording under way, from its start to its stop.
    this.recording = null;
    // Stopped, its files not yet reported.
    this.stopping = null;
    // Recordings whose files were reported and whose transcription has not ended, oldest first.
    this.queued = [];
    // A transcription just ended: its closing messages (a warning, the next status) follow.
    this.closing = null;
  }

  /**
   * One backend message → the tag of the recording it reports on, or null for messages about
   * the backend itself (or of no known recording), which belong to whoever is signed in.
   * `newTag()` makes the tag of a recording that starts now, or of files of no known start.
   */
  route(msg, newTag) {
    const type = msg && msg.type;
    switch (type) {
      case 'recording_started':
        this.closing = null;
        // A new recording: an earlier stop reports nothing more. A repeated start is the same recording.
        this.stopping = null;
        if (!this.recording) this.recording = newTag();
        return this.recording;
      case 'recording_stopped': {
        this.closing = null;
        const tag = this.recording || this.stopping;
        this.recording = null;
        this.stopping = tag;
        return tag;
      }
      case 'recording_files': {
        const tag = this.stopping || this.recording || newTag();
        if (tag === this.stopping) this.stopping = null;
        // Only audio is transcribed.
        if (typeof msg.mixed_path === 'string' && msg.mixed_path.trim() !== '') this.queued.push(tag);
        return tag;
      }
      case 'transcription_segment':
        // Live text of the recording under way, or of the latest one stopped while it catches up.
        return this.recording || this.stopping || this.queued[this.queued.length - 1] || null;
      case 'transcription_done':
        return this.endTranscription();
      case 'transcripts':
        // Whole texts, after a transcription's own.
        return this.closing || this.queued[0] || null;
      case 'progress':
        if (msg.mode === 'error' && this.queued.length) return this.endTranscription();
        return this.queued[0] || null;
      case 'status': {
        const text = lower(msg);
        // A stop that made no audio reports the backend ready instead of files.
        if (text === 'ready' && this.stopping) this.stopping = null;
        if (isLiveStatus(text) && this.recording) return this.recording;
        if (isTranscriptionStatus(text)) return this.queued[0] || null;
        const tag = this.closing;
        this.closing = null;
        return tag;
      }
      case 'warning':
      case 'info':
      case 'error':
        return this.closing;
      default:
        return null;
    }
  }

  endTranscription() {
    const tag = this.queued.shift() || null;
    this.closing = tag;
    return tag;
  }

  /** The recording under way (from its start to its stop), or null. */
  underWay() {
    return this.recording;
  }

  isUnderWay(tag) {
    return !!tag && this.recording === tag;
  }

  /** The recording under way, else the one stopped whose files are still to come (or null). */
  openRecording() {
    return this.recording || this.stopping;
  }
}
