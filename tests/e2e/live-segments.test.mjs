// Live segments in the built shell: the scripted speech backend sends `transcription_segment`
// messages while it records and after its stop; they show under both panes, marked as not final,
// until `transcription_done` puts the final text in the panes.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { putDoc } from '../support/firestore-emulator.mjs';
import { scenarioTranscribing } from '../scripted_backend/install.mjs';
import { startApp, SCREENSHOTS } from '../support/app-fixture.mjs';

const projectId = `demo-e2e-live-segments-${process.pid}`;
const ORIGINAL = 'I have been very thirsty lately, and my feet tingle.';
const MEDICAL = 'Polydipsia and paraesthesia of the feet.';
let app;
let shell;

const segment = (start, end, original, medical) => ({ stdout: { type: 'transcription_segment', start_seconds: start, end_seconds: end, original, medical } });
const items = (id) => shell.evaluate(`[...document.querySelectorAll('#${id} li')].map((li) => li.textContent)`);
const shown = (id) => shell.evaluate(`!document.getElementById('${id}').classList.contains('hidden')`);

before(async () => {
  const s = await scenarioTranscribing(ORIGINAL, MEDICAL);
  s.on.toggle_recording[0].push(segment(0, 2.4, 'I have been very thirsty lately,', 'Polydipsia,'));
  const stop = s.on.toggle_recording[1];
  stop.splice(1, 0, segment(2.4, 4.1, 'and my feet tingle.', 'paraesthesia of the feet.'), { sleep: 1500 });
  app = await startApp({ projectId, clinicName: 'Harbour Clinic', adminName: 'Dr Ada Stone', scenario: s });
  ({ shell } = app);
  await putDoc(app.emulator.host, projectId, 'patients/pat-1', {
    clinicId: app.admin.clinicId, name: 'Raj Patel', notes: '', enabled: true, createdAtMs: 1, updatedAtMs: 1,
  });
});

after(async () => {
  await app?.close();
});

test('segments while recording and after the stop, then the final text in their place', async () => {
  await app.login();
  await shell.waitFor(`document.getElementById('statusText').textContent === 'Ready' && !document.getElementById('recordBtn').disabled`, { timeoutMs: 30_000 });
  await shell.clickElement('patientPickerBtn');
  await shell.waitFor(`!!document.querySelector('#patientPickerList .picker-item[data-id="pat-1"]')`);
  await shell.evaluate(`document.querySelector('#patientPickerList .picker-item[data-id="pat-1"]').click()`);
  await shell.waitFor(`document.getElementById('patientName').value === 'Raj Patel'`);
  await shell.clickElement('recordBtn');
  await shell.waitFor(`document.querySelectorAll('#originalLive li').length === 1`, { timeoutMs: 10_000 });
  assert.deepEqual(await items('medicalLive'), ['00:00 Polydipsia,']);
  assert.equal(await shell.evaluate(`document.getElementById('originalText').value`), '');

  await shell.clickElement('recordBtn');
  await shell.waitFor(`document.querySelectorAll('#medicalLive li').length === 2`, { timeoutMs: 10_000 });
  assert.deepEqual(await items('originalLive'), ['00:00 I have been very thirsty lately,', '00:02 and my feet tingle.']);
  assert.equal(await shell.evaluate(`document.querySelector('#originalLive .live-badge').innerText`), 'LIVE · NOT FINAL');
  await shell.evaluate(`new Promise((done) => { document.getElementById('originalLive').scrollIntoView({ block: 'center' });
    requestAnimationFrame(() => requestAnimationFrame(() => done(true))); })`);
  await shell.screenshot(join(SCREENSHOTS, 'dashboard-live-segments.png'));

  await shell.waitFor(`document.getElementById('medicalText').value !== ''`, { timeoutMs: 30_000 });
  assert.deepEqual([await shown('originalLive'), await shown('medicalLive')], [false, false]);
  assert.deepEqual([await items('originalLive'), await items('medicalLive')], [[], []]);
  assert.match(await shell.evaluate(`document.getElementById('originalText').value`), new RegExp(`^\\[[^\\]\\n]+\\]\\n${ORIGINAL}\\n\\n$`));
  assert.match(await shell.evaluate(`document.getElementById('medicalText').value`), new RegExp(`^\\[[^\\]\\n]+\\]\\n${MEDICAL}\\n\\n$`));
});
