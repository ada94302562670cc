#!/usr/bin/env node
// Scripted speech backend for tests. It speaks the backend's JSON-lines contract on its standard
// streams (requests on stdin, messages on stdout, progress bars and logs on stderr) and follows a
// scenario instead of recording and transcribing. Placed as a file named `python_backend` beside
// the shell's executable or in the installed-copy folder (see install.mjs), the shell starts it
// like the real backend.
//
// It uses no import/require statements, only dynamic import(), so the same file runs whether
// Node loads it as an ES module or as CommonJS (a copy without extension is either, depending
// on the nearest package.json).
//
// Scenario: a JSON file named by ORVANE_SCRIPTED_SCENARIO; the built-in one (below) when unset.
// `python_backend --print-default-scenario` prints the built-in one.
//   {
//     "echoStdin": false,          // true: every stdin line is first answered with
//                                  //   {"type":"info","title":"received","message":<the line>}
//     "onStart": [step, ...],      // run once at start
//     "on": {                      // per request `action`: a list of step lists; the n-th request
//       "toggle_recording": [[...], [...]],  // of that action runs entry n, cycling
//       "*": [[...]]               // actions without an entry of their own
//     },
//     "onInvalid": [[...]],        // a stdin line that is not a JSON object with an `action`
//     "onStdinEnd": [step, ...]    // stdin closed; default [{"exit": 0}]
//   }
// Steps, each run to its end before the next (requests are served one after another, in order):
//   {"stdout": {...}}                   the object as one JSON line on stdout
//   {"stdoutRaw": "text"}               the text on stdout exactly as given (no line feed added)
//   {"stderr": "text"}                  the text on stderr exactly as given (e.g. " 45%|####| \r")
//   {"sleep": ms}
//   {"wav": {"path": "...", "seconds": 1, "hz": 440}}   one 16 kHz mono 16-bit WAV file
//   {"recording": {"seconds": 1}}       mixed, system and mic WAV files in the output folder,
//                                       then the recording_files message
//   {"transcribe": {"original": "...", "medical": "..."}}   transcription_done with the texts,
//                                       then transcripts with everything transcribed so far;
//                                       with "segments": [...] (start_seconds, end_seconds,
//                                       speaker, original, medical) they go along as given, and
//                                       with "segmentCount": n, n made-up turns of 5.4 s each
//   {"closeStdin": true}                stop reading stdin and close it (writes to it fail);
//                                       the program then stays up until a step ends it
//   {"exit": code, "stderr": "text"}    write the optional text to stderr, then exit with code
//   {"kill": "SIGKILL"}                 end by a signal
// Placeholders in step strings: {{cmd.KEY}} a key of the request being served, {{line}} its raw
// line, {{state.KEY}} (source, model, languageCode, languageName, recordings), {{env.NAME}},
// {{files.mixed}}, {{files.system}}, {{files.mic}}, {{files.duration}} of the last recording.
// A string that is exactly one placeholder becomes the value with its own JSON type.
// set_audio_source, set_model and set_language update the state before their steps run.
// Recordings go to ORVANE_SCRIPTED_OUTPUT_DIR, else to a new temporary folder.

const DEFAULT_SCENARIO = {
  echoStdin: false,
  onStart: [
    { stdout: { type: 'backend_ready' } },
    { stdout: { type: 'status', text: 'Loading model {{state.model}}…', fg: 'orange' } },
    { sleep: 50 },
    { stdout: { type: 'model_loaded' } },
    { stdout: { type: 'status', text: 'Ready', fg: 'green' } },
    { stdout: { type: 'record_button', enabled: true } },
    {
      stdout: {
        type: 'audio_source_info',
        text: 'System audio (Monitor of Built-in Audio) + microphone (Built-in Microphone)',
      },
    },
  ],
  on: {
    toggle_recording: [
      [
        {
          stdout: {
            type: 'recording_started',
            source: '{{state.source}}',
            native_capture: true,
            capture_engine: 'PulseAudio',
          },
        },
        { stdout: { type: 'status', text: 'Recording…', fg: 'red' } },
      ],
      [
        { stdout: { type: 'recording_stopped' } },
        { recording: { seconds: 1 } },
        { stdout: { type: 'status', text: 'Transcribing…', fg: 'orange' } },
        { stderr: 'Transcribing:   0%|          | 0/4 [00:00<?, ?it/s]\r' },
        { sleep: 40 },
        { stderr: 'Transcribing:  25%|██▌       | 1/4 [00:00<00:00,  9.80it/s]\r' },
        { sleep: 40 },
        { stderr: 'Transcribing:  50%|█████     | 2/4 [00:00<00:00,  9.80it/s]\r' },
        { sleep: 40 },
        { stderr: 'Transcribing:  75%|███████▌  | 3/4 [00:00<00:00,  9.80it/s]\r' },
        { sleep: 40 },
        { stderr: 'Transcribing: 100%|██████████| 4/4 [00:00<00:00,  9.80it/s]\r' },
        { stderr: '\n' },
        {
          transcribe: {
            original: 'The patient says she has had a bad headache and felt sick since yesterday.',
            medical: 'The patient reports cephalalgia with nausea since yesterday.',
          },
        },
        { stdout: { type: 'progress', mode: 'final', value: 100, text: 'Transcription complete' } },
        { stdout: { type: 'status', text: 'Ready', fg: 'green' } },
      ],
    ],
    set_model: [
      [
        { stdout: { type: 'model_selection', model: '{{cmd.model}}' } },
        { stdout: { type: 'status', text: 'Loading model {{cmd.model}}…', fg: 'orange' } },
        { sleep: 50 },
        { stdout: { type: 'model_loaded' } },
        { stdout: { type: 'status', text: 'Ready', fg: 'green' } },
      ],
    ],
    reload_model: [
      [
        { stdout: { type: 'status', text: 'Loading model {{state.model}}…', fg: 'orange' } },
        { sleep: 50 },
        { stdout: { type: 'model_loaded' } },
        { stdout: { type: 'status', text: 'Ready', fg: 'green' } },
      ],
    ],
    set_language: [
      [{ stdout: { type: 'status', text: 'Language set to {{cmd.name}} ({{cmd.code}})', fg: 'green' } }],
    ],
    set_audio_source: [[{ stdout: { type: 'audio_source_info', text: 'Audio source: {{cmd.source}}' } }]],
    refresh_devices: [
      [
        {
          stdout: {
            type: 'audio_source_info',
            text: 'Devices refreshed: Monitor of Built-in Audio, Built-in Microphone',
          },
        },
      ],
    ],
    '*': [[{ stdout: { type: 'warning', title: 'Unknown command', message: 'Unknown action: {{cmd.action}}' } }]],
  },
  onInvalid: [[{ stderr: 'ignored a stdin line that is not a command: {{line}}\n' }]],
  onStdinEnd: [{ exit: 0 }],
};

async function main() {
  const fs = await import('node:fs');
  const os = await import('node:os');
  const path = await import('node:path');
  const readline = await import('node:readline');

  if (process.argv.includes('--print-default-scenario')) {
    process.stdout.write(JSON.stringify(DEFAULT_SCENARIO, null, 2) + '\n');
    return;
  }

  const scenarioFile = process.env.ORVANE_SCRIPTED_SCENARIO;
  const scenario = scenarioFile ? JSON.parse(fs.readFileSync(scenarioFile, 'utf8')) : DEFAULT_SCENARIO;

  const state = {
    source: 'system+mic',
    model: 'base',
    languageCode: 'en',
    languageName: 'English',
    recordings: 0,
    original: '',
    medical: '',
  };
  let files = {};
  const seen = new Map(); // action -> requests served so far
  let outputDir = process.env.ORVANE_SCRIPTED_OUTPUT_DIR || '';
  let stdinClosedOnPurpose = false;
  let input = null; // the stdin line reader

  const write = (stream, text) => new Promise((resolve) => stream.write(text, () => resolve()));
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  function lookup(name, ctx) {
    const [scope, ...rest] = name.split('.');
    const key = rest.join('.');
    if (scope === 'line') return ctx.line ?? '';
    if (scope === 'cmd') return ctx.cmd?.[key];
    if (scope === 'state') return state[key];
    if (scope === 'env') return process.env[key];
    if (scope === 'files') return files[key];
    return undefined;
  }

  function expand(value, ctx) {
    if (typeof value === 'string') {
      const whole = /^\{\{([\w.]+)\}\}$/.exec(value);
      if (whole) return lookup(whole[1], ctx) ?? '';
      return value.replace(/\{\{([\w.]+)\}\}/g, (_, name) => {
        const v = lookup(name, ctx);
        if (v === undefined || v === null) return '';
        return typeof v === 'string' ? v : JSON.stringify(v);
      });
    }
    if (Array.isArray(value)) return value.map((v) => expand(v, ctx));
    if (value && typeof value === 'object') {
      const out = {};
      for (const [k, v] of Object.entries(value)) out[k] = expand(v, ctx);
      return out;
    }
    return value;
  }

  function wavBytes(seconds, voices) {
    const rate = 16000;
    const samples = Math.max(0, Math.round(seconds * rate));
    const data = Buffer.alloc(samples * 2);
    for (let i = 0; i < samples; i++) {
      let v = 0;
      for (const { hz, level } of voices) v += level * Math.sin((2 * Math.PI * hz * i) / rate);
      data.writeInt16LE(Math.max(-32768, Math.min(32767, Math.round(v * 32767))), i * 2);
    }
    const header = Buffer.alloc(44);
    header.write('RIFF', 0, 'ascii');
    header.writeUInt32LE(36 + data.length, 4);
    header.write('WAVE', 8, 'ascii');
    header.write('fmt ', 12, 'ascii');
    header.writeUInt32LE(16, 16); // PCM header size
    header.writeUInt16LE(1, 20); // PCM
    header.writeUInt16LE(1, 22); // mono
    header.writeUInt32LE(rate, 24);
    header.writeUInt32LE(rate * 2, 28); // bytes per second
    header.writeUInt16LE(2, 32); // bytes per frame
    header.writeUInt16LE(16, 34); // bits per sample
    header.write('data', 36, 'ascii');
    header.writeUInt32LE(data.length, 40);
    return Buffer.concat([header, data]);
  }

  // Turns of a long consultation, clinician and patient in turn.
  function madeUpSegments(n) {
    return Array.from({ length: n }, (_, i) => ({
      start_seconds: i * 5.4, end_seconds: i * 5.4 + 5, speaker: i % 2 ? 'patient' : 'clinician',
      original: `Turn ${i + 1}: the cough, the fever and how the nights have been.`, medical: `Turn ${i + 1}.`,
    }));
  }

  function ensureOutputDir() {
    if (!outputDir) outputDir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvane-scripted-'));
    fs.mkdirSync(outputDir, { recursive: true });
    return outputDir;
  }

  async function runStep(step, ctx) {
    if ('stdout' in step) return write(process.stdout, JSON.stringify(expand(step.stdout, ctx)) + '\n');
    if ('stdoutRaw' in step) return write(process.stdout, expand(step.stdoutRaw, ctx));
    if ('stderr' in step && !('exit' in step)) return write(process.stderr, expand(step.stderr, ctx));
    if ('sleep' in step) return sleep(Number(step.sleep) || 0);
    if ('wav' in step) {
      const { path: file, seconds = 1, hz = 440 } = expand(step.wav, ctx);
      fs.writeFileSync(file, wavBytes(Number(seconds), [{ hz: Number(hz), level: 0.3 }]));
      return;
    }
    if ('recording' in step) {
      const seconds = Number(step.recording?.seconds ?? 1);
      const dir = ensureOutputDir();
      state.recordings += 1;
      const stem = path.join(dir, `recording_${state.recordings}_${Date.now()}`);
      const system = { hz: 440, level: 0.3 };
      const mic = { hz: 220, level: 0.3 };
      files = {
        mixed: `${stem}_mixed.wav`,
        system: `${stem}_system.wav`,
        mic: `${stem}_mic.wav`,
        duration: seconds,
      };
      fs.writeFileSync(files.mixed, wavBytes(seconds, [system, mic]));
      fs.writeFileSync(files.system, wavBytes(seconds, [system]));
      fs.writeFileSync(files.mic, wavBytes(seconds, [mic]));
      return write(
        process.stdout,
        JSON.stringify({
          type: 'recording_files',
          mixed_path: files.mixed,
          system_path: files.system,
          mic_path: files.mic,
          duration_seconds: seconds,
        }) + '\n',
      );
    }
    if ('transcribe' in step) {
      const { original = '', medical = '', segments, segmentCount } = expand(step.transcribe, ctx);
      state.original += (state.original ? '\n' : '') + original;
      state.medical += (state.medical ? '\n' : '') + medical;
      const done = { type: 'transcription_done', original, medical };
      if (Array.isArray(segments)) done.segments = segments;
      else if (Number(segmentCount) > 0) done.segments = madeUpSegments(Number(segmentCount));
      await write(process.stdout, JSON.stringify(done) + '\n');
      return write(
        process.stdout,
        JSON.stringify({ type: 'transcripts', original: state.original, medical: state.medical }) + '\n',
      );
    }
    if ('closeStdin' in step) {
      stdinClosedOnPurpose = true;
      setInterval(() => {}, 1 << 30); // stay up without stdin
      input.close();
      process.stdin.destroy();
      try {
        fs.closeSync(0); // Node keeps the descriptor open otherwise
      } catch {
        // already closed
      }
      return;
    }
    if ('exit' in step) {
      if (step.stderr) await write(process.stderr, expand(step.stderr, ctx));
      process.exit(Number(step.exit) || 0);
    }
    if ('kill' in step) {
      process.kill(process.pid, step.kill || 'SIGKILL');
      return sleep(1 << 30);
    }
    await write(process.stderr, `scripted backend: unknown step ${JSON.stringify(step)}\n`);
  }

  async function runSteps(steps, ctx) {
    for (const step of steps || []) await runStep(step, ctx);
  }

  function pick(lists, key) {
    if (!Array.isArray(lists) || lists.length === 0) return [];
    const n = seen.get(key) || 0;
    seen.set(key, n + 1);
    return lists[n % lists.length];
  }

  async function serve(line) {
    if (scenario.echoStdin) {
      await write(process.stdout, JSON.stringify({ type: 'info', title: 'received', message: line }) + '\n');
    }
    let cmd = null;
    try {
      cmd = JSON.parse(line);
    } catch {
      cmd = null;
    }
    if (!cmd || typeof cmd !== 'object' || Array.isArray(cmd) || typeof cmd.action !== 'string') {
      return runSteps(pick(scenario.onInvalid, '\u0000invalid'), { line });
    }
    if (cmd.action === 'set_audio_source' && typeof cmd.source === 'string') state.source = cmd.source;
    if (cmd.action === 'set_model' && typeof cmd.model === 'string') state.model = cmd.model;
    if (cmd.action === 'set_language') {
      if (typeof cmd.code === 'string') state.languageCode = cmd.code;
      if (typeof cmd.name === 'string') state.languageName = cmd.name;
    }
    const on = scenario.on || {};
    const key = Object.prototype.hasOwnProperty.call(on, cmd.action) ? cmd.action : '*';
    return runSteps(pick(on[key], key), { line, cmd });
  }

  const fail = (err) => {
    process.stderr.write(`scripted backend failed: ${err?.stack || err}\n`);
    process.exit(70);
  };
  // Requests are served strictly one after another, after the start steps.
  let queue = Promise.resolve();
  const enqueue = (work) => {
    queue = queue.then(work).catch(fail);
  };
  input = readline.createInterface({ input: process.stdin, crlfDelay: Infinity });
  enqueue(() => runSteps(scenario.onStart, {}));
  input.on('line', (line) => enqueue(() => serve(line)));
  input.on('close', () => {
    if (!stdinClosedOnPurpose) enqueue(() => runSteps(scenario.onStdinEnd ?? [{ exit: 0 }], {}));
  });
}

main().catch((err) => {
  process.stderr.write(`scripted backend failed: ${err?.stack || err}\n`);
  process.exit(70);
});
