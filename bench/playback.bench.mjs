// Playback start in the built shell: Play pressed on the Recordings tab until the player is
// playable ("Ready"), for recordings of 1, 10 and 60 minutes (16 kHz mono 16-bit WAV, as the
// reference backend writes them), with the shell's memory (the shell and its engine processes,
// peak above idle) and the longest wait of a native command meanwhile (the window's event thread).
// Streamed: the shell serves the file from disk under the page's origin (what Play does).
// Whole file: read_file_base64 into a data: address, for comparison.
//   node bench/playback.bench.mjs [--minutes 1,10,60] [--skip-whole] [--quick]
// Idle is measured after one short playback, since the engine's media pipeline starts once.
// Quick mode: one recording of 3 seconds.
import { mkdirSync, openSync, readFileSync, readdirSync, writeSync, closeSync } from 'node:fs';
import { join } from 'node:path';
import { putDoc } from '../tests/support/firestore-emulator.mjs';
import { startApp, visible } from '../tests/support/app-fixture.mjs';
import { flagText, sized } from './support/bench-run.mjs';

// Pauses that let memory settle between playbacks; short in quick mode.
const pause = (ms) => new Promise((r) => setTimeout(r, sized(ms, 100)));

const MINUTES = (flagText('minutes') || sized('1,10,60', '0.05')).split(',').map(Number);
const WHOLE = !process.argv.includes('--skip-whole');
const projectId = `demo-bench-playback-${process.pid}`;

function writeWav(file, seconds) {
  const dataBytes = seconds * 16000 * 2;
  const h = Buffer.alloc(44);
  h.write('RIFF', 0); h.writeUInt32LE(36 + dataBytes, 4); h.write('WAVEfmt ', 8); h.writeUInt32LE(16, 16);
  h.writeUInt16LE(1, 20); h.writeUInt16LE(1, 22); h.writeUInt32LE(16000, 24); h.writeUInt32LE(32000, 28);
  h.writeUInt16LE(2, 32); h.writeUInt16LE(16, 34); h.write('data', 36); h.writeUInt32LE(dataBytes, 40);
  const second = Buffer.alloc(32000);
  for (let i = 0; i < 16000; i++) second.writeInt16LE(Math.round(2000 * Math.sin((2 * Math.PI * 220 * i) / 16000)), i * 2);
  const fd = openSync(file, 'w');
  writeSync(fd, h);
  for (let s = 0; s < seconds; s++) writeSync(fd, second);
  closeSync(fd);
}

// Resident memory of a process and all its descendants, in bytes.
function treeRss(rootPid) {
  const parent = new Map();
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      parent.set(Number(name), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone */ }
  }
  const inTree = (pid) => { for (let p = pid; p > 1; p = parent.get(p)) if (p === rootPid) return true; return false; };
  let total = 0;
  for (const pid of parent.keys()) {
    if (!inTree(pid)) continue;
    try { total += Number(/VmRSS:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) * 1024; } catch { /* gone */ }
  }
  return total;
}

function sampleMemory(pid) {
  let peak = 0;
  const timer = setInterval(() => { peak = Math.max(peak, treeRss(pid)); }, 50);
  return () => { clearInterval(timer); return Math.max(peak, treeRss(pid)); };
}

// In the page: a native command every 20 ms measures how long the shell's event thread is held.
const PROBE = `window.__probe = { running: true, max: 0 };
(async () => { while (window.__probe.running) { const t = performance.now();
  await window.orvaneBridge.invoke('existing_paths', { paths: [] }); window.__probe.max = Math.max(window.__probe.max, performance.now() - t);
  await new Promise((r) => setTimeout(r, 20)); } })();`;

const streamed = (id) => `(async () => {
  ${PROBE}
  const st = document.getElementById('statusText');
  st.textContent = '';
  const ready = new Promise((r) => { const o = new MutationObserver(() => { if (st.textContent === 'Ready') { o.disconnect(); r(); } });
    o.observe(st, { childList: true, characterData: true, subtree: true }); });
  const t0 = performance.now();
  document.querySelector('#recordingsList .record-row[data-id="${id}"] button').click();
  await ready;
  const ms = performance.now() - t0;
  await new Promise((r) => setTimeout(r, 300));
  window.__probe.running = false;
  const a = document.getElementById('recordingsPlayer');
  a.pause();
  return { ms, stallMs: window.__probe.max, duration: a.duration };
})()`;

const whole = (path) => `(async () => {
  ${PROBE}
  const a = document.getElementById('recordingsPlayer');
  const t0 = performance.now();
  const b64 = await window.orvaneBridge.invoke('read_file_base64', { path: ${JSON.stringify(path)} });
  const playable = new Promise((ok, fail) => { a.oncanplay = ok; a.onerror = () => fail(new Error('decode')); });
  a.src = 'data:audio/wav;base64,' + b64;
  a.load();
  await playable;
  const ms = performance.now() - t0;
  window.__probe.running = false;
  a.oncanplay = null; a.onerror = null; a.removeAttribute('src'); a.load();
  return { ms, stallMs: window.__probe.max, duration: a.duration };
})()`;

const mb = (n) => `${(n / 1048576).toFixed(0)} MB`;
let app;
try {
  app = await startApp({ projectId, clinicName: 'Bench Clinic', adminName: 'Dr Bench' });
  const h = app.emulator.host;
  const cid = app.admin.clinicId;
  await putDoc(h, projectId, 'patients/p1', { clinicId: cid, name: 'Bench Patient', notes: '', enabled: true, createdAtMs: 1, updatedAtMs: 1 });
  // The shell plays only what lies in the recordings folder, where the speech backend writes.
  const dir = join(app.sandbox.appDataDir, 'recordings');
  mkdirSync(dir, { recursive: true });
  const files = {};
  // A one-second file plays first: the engine's media pipeline starts once, whatever the file.
  mkdirSync(join(dir, 'warm-up'));
  writeWav(join(dir, 'warm-up', 'mixed.wav'), 1);
  await putDoc(h, projectId, 'recordings/r0', {
    clinicId: cid, patientId: 'p1', createdAtMs: 999, durationSeconds: 1, mixedPath: join(dir, 'warm-up', 'mixed.wav'), mixedFileName: 'warm-up.wav',
  });
  for (const m of MINUTES) {
    files[m] = join(dir, `visit-${m}min`, 'mixed.wav');
    mkdirSync(join(dir, `visit-${m}min`));
    const seconds = Math.round(m * 60);
    writeWav(files[m], seconds);
    await putDoc(h, projectId, `recordings/r${m}`, {
      clinicId: cid, patientId: 'p1', createdAtMs: 1000 + m, durationSeconds: seconds, mixedPath: files[m], mixedFileName: `${m}min.wav`,
    });
  }
  const shell = app.shell;
  await app.login();
  await shell.clickElement('patientsBtn');
  await shell.waitFor(visible('patientsScreen'));
  // Chosen as a user does, with the row's Select: the dashboard shows before the login's loads
  // end, so the row (and the drop-down's entry) appears only once the patients have arrived.
  const select = `document.querySelector('#patientsList .patient-row[data-id="p1"] button[data-action="select"]')`;
  await shell.waitFor(`!!${select}`);
  const box = await shell.evaluate(`(() => { const b = ${select}; b.scrollIntoView({ block: 'center' });
    const r = b.getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 }; })()`);
  await shell.click(box.x, box.y);
  await shell.waitFor(`document.getElementById('patientName').value === 'Bench Patient'`);
  await shell.clickElement('patientTabRecordings');
  await shell.waitFor(`document.querySelectorAll('#recordingsList .record-row').length === ${MINUTES.length + 1}`);
  await pause(1000);
  const pid = shell.process.pid;
  const cold = treeRss(pid);
  const warm = await shell.evaluate(streamed('r0'), { timeoutMs: 60_000 });
  await pause(1000);
  const idle = treeRss(pid);
  console.log(`shell and engine processes: ${mb(cold)} before any playback; first playback (1 s file, media pipeline start) ${(warm.ms / 1000).toFixed(3)} s, then ${mb(idle)} (idle)`);
  // Streamed first, each against the memory just before it; the whole-file reads leave the
  // engine larger, so they come after.
  for (const m of MINUTES) {
    const before = treeRss(pid);
    const stop = sampleMemory(pid);
    const s = await shell.evaluate(streamed(`r${m}`), { timeoutMs: 120_000 });
    const peak = stop();
    console.log(`${String(m).padStart(2)} min streamed:   playable in ${(s.ms / 1000).toFixed(3)} s, memory peak +${mb(peak - before)} (+${mb(peak - idle)} above idle), longest native command wait ${s.stallMs.toFixed(0)} ms (duration ${s.duration.toFixed(0)} s)`);
    await pause(1000);
  }
  for (const m of WHOLE ? MINUTES : []) {
    const before = treeRss(pid);
    const stop = sampleMemory(pid);
    const w = await shell.evaluate(whole(files[m]), { timeoutMs: 300_000 });
    const peak = stop();
    console.log(`${String(m).padStart(2)} min whole file: playable in ${(w.ms / 1000).toFixed(3)} s, memory peak +${mb(peak - before)} (+${mb(peak - idle)} above idle), longest native command wait ${w.stallMs.toFixed(0)} ms`);
    await pause(2000);
  }
} finally {
  await app?.close();
}
