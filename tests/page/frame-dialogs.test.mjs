// The general dialog, the command wrapper and the page-wide error handlers, in Chromium.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launchPage, readModal, pressModalButton, isModalOpen, textOf } from './support/harness.mjs';

let p;
before(async () => { p = await launchPage({ hooks: true }); });
after(async () => { await p?.close(); });

// Starts a dialog in the page without waiting for it; its result lands in window.__results[tag].
function openModal(tag, icon, title, message, buttons) {
  return p.page.evaluate(([tag, icon, title, message, buttons]) => {
    window.__results = window.__results || {};
    window.__pageHooks.dialogs.showModal(icon, title, message, buttons).then((v) => { window.__results[tag] = { value: v }; });
  }, [tag, icon, title, message, buttons]);
}
const result = (tag) => p.page.evaluate((t) => (window.__results || {})[t] ?? null, tag);

test('three buttons sit in one centred row of a narrow dialog', async () => {
  await openModal('three', '💾', 'Pick', 'Choose one.', [
    { label: 'A', resolve: 'a' }, { label: 'B', resolve: 'b', primary: false }, { label: 'Cancel', resolve: null, primary: false },
  ]);
  const m = await readModal(p.page);
  assert.deepEqual(m.buttons, [{ label: 'A', primary: true }, { label: 'B', primary: false }, { label: 'Cancel', primary: false }]);
  assert.equal(m.wide, false);
  assert.equal(m.grid, false);
  const layout = await p.page.evaluate(() => ({
    box: document.getElementById('modalBox').getBoundingClientRect().width,
    tops: [...document.querySelectorAll('#modalBtns button')].map((b) => Math.round(b.getBoundingClientRect().top)),
  }));
  assert.ok(layout.box >= 300 && layout.box <= 480, `dialog width ${layout.box}`);
  assert.equal(new Set(layout.tops).size, 1, 'one row');
  await pressModalButton(p.page, 'B');
  assert.deepEqual(await result('three'), { value: 'b' });
  assert.equal(await isModalOpen(p.page), false);
});

test('four or more buttons form a grid in a wide dialog', async () => {
  await openModal('four', '💾', 'Download report', 'Choose a file type.', [
    { label: 'Text (.txt)', resolve: 'txt' }, { label: 'PDF (.pdf)', resolve: 'pdf', primary: false },
    { label: 'Word (.doc)', resolve: 'doc', primary: false }, { label: 'Cancel', resolve: null, primary: false },
  ]);
  const m = await readModal(p.page);
  assert.equal(m.wide, true);
  assert.equal(m.grid, true);
  const layout = await p.page.evaluate(() => {
    const btns = [...document.querySelectorAll('#modalBtns button')].map((b) => b.getBoundingClientRect());
    return {
      box: document.getElementById('modalBox').getBoundingClientRect().width,
      display: getComputedStyle(document.getElementById('modalBtns')).display,
      widths: btns.map((r) => Math.round(r.width)),
      minHeight: Math.min(...btns.map((r) => r.height)),
    };
  });
  assert.equal(Math.round(layout.box), 760, 'min(760, window width - 32)');
  assert.equal(layout.display, 'grid');
  assert.equal(new Set(layout.widths).size, 1, 'equal columns');
  assert.ok(layout.widths[0] >= 120);
  assert.ok(layout.minHeight >= 56);
  await pressModalButton(p.page, 'Cancel');
  assert.deepEqual(await result('four'), { value: null });

  // the next, smaller dialog drops both classes again
  await openModal('after', 'ℹ', 'Small', 'x', undefined);
  const small = await readModal(p.page);
  assert.equal(small.wide, false);
  assert.equal(small.grid, false);
  await pressModalButton(p.page);
});

test('messages are plain text and keep their line breaks', async () => {
  const message = '<b>bold</b> <img src=x onerror="window.__xss=1">\nsecond line\n\nafter a blank line';
  await openModal('text', '<i>', '<script>t</script>', message);
  const m = await readModal(p.page);
  assert.equal(m.message, message);
  assert.equal(m.title, '<script>t</script>');
  assert.equal(m.icon, '<i>');
  const shown = await p.page.evaluate(() => ({
    children: document.getElementById('modalMsg').children.length,
    rendered: document.getElementById('modalMsg').innerText,
    xss: window.__xss ?? null,
  }));
  assert.equal(shown.children, 0, 'no markup was created');
  assert.equal(shown.xss, null);
  assert.equal(shown.rendered, message, 'line breaks survive rendering');
  assert.deepEqual(m.buttons, [{ label: 'OK', primary: true }], 'without a list: one OK');
  await pressModalButton(p.page, 'OK');
  assert.deepEqual(await result('text'), { value: true });
});

test('only a button closes the dialog', async () => {
  await openModal('stay', '⚠', 'Stay', 'Press OK', undefined);
  await readModal(p.page);
  await p.page.keyboard.press('Escape');
  await p.page.mouse.click(5, 5);
  assert.equal(await isModalOpen(p.page), true);
  assert.equal(await result('stay'), null);
  await pressModalButton(p.page, 'OK');
  assert.deepEqual(await result('stay'), { value: true });
});

test('a dialog requested while one is open waits its turn', async () => {
  await openModal('first', '✖', 'First', 'one', [{ label: 'One', resolve: 1 }]);
  await openModal('second', 'ℹ', 'Second', 'two', [{ label: 'Two', resolve: 2 }]);
  await openModal('third', 'ℹ', 'Third', 'three', [{ label: 'Three', resolve: 3 }]);
  assert.equal((await readModal(p.page)).title, 'First');
  assert.equal(await result('second'), null);
  await pressModalButton(p.page, 'One');
  assert.deepEqual(await result('first'), { value: 1 });
  assert.equal((await readModal(p.page)).title, 'Second');
  await pressModalButton(p.page, 'Two');
  assert.equal((await readModal(p.page)).title, 'Third');
  await pressModalButton(p.page, 'Three');
  assert.deepEqual([await result('second'), await result('third')], [{ value: 2 }, { value: 3 }]);
  assert.equal(await isModalOpen(p.page), false);
});

test('the three shorthands: icon, title, text and one OK', async () => {
  const cases = [['showInfo', 'ℹ'], ['showWarning', '⚠'], ['showError', '✖']];
  for (const [fn, icon] of cases) {
    await p.page.evaluate(([fn]) => {
      window.__results = window.__results || {};
      window.__pageHooks.dialogs[fn]('Title ' + fn, 'Text').then((v) => { window.__results[fn] = { value: v }; });
    }, [fn]);
    const m = await readModal(p.page);
    assert.deepEqual([m.icon, m.title, m.message, m.buttons], [icon, `Title ${fn}`, 'Text', [{ label: 'OK', primary: true }]]);
    await pressModalButton(p.page, 'OK');
    assert.deepEqual(await result(fn), { value: true });
  }
});

test('a failing command shows "Command failed", then fails for its caller', async () => {
  await p.stub.setHandler('read_file_base64', '() => { throw new Error("disk on fire") }');
  await p.stub.clearCalls();
  await p.page.evaluate(() => {
    window.__invoke = null;
    window.__pageHooks.bridge.safeInvoke('read_file_base64', { path: '/x.wav' })
      .then((v) => { window.__invoke = { ok: v }; }, (e) => { window.__invoke = { err: e }; });
  });
  const m = await readModal(p.page);
  assert.deepEqual([m.icon, m.title, m.message], ['✖', 'Command failed', 'read_file_base64\n\ndisk on fire']);
  assert.equal(await p.page.evaluate(() => window.__invoke), null, 'the caller waits for the dialog');
  await pressModalButton(p.page, 'OK');
  await p.page.waitForFunction(() => window.__invoke !== null);
  assert.deepEqual(await p.page.evaluate(() => window.__invoke), { err: 'disk on fire' });
  assert.deepEqual(await p.stub.calls(), [{ name: 'read_file_base64', args: { path: '/x.wav' } }]);
  assert.ok(p.logs.some((l) => l.startsWith('error: [invoke failed] read_file_base64')), p.logs.join('\n'));
});

test('a command that succeeds returns its result without a dialog', async () => {
  await p.stub.setHandler('existing_paths', '(args) => args.paths.slice(0, 1)');
  const out = await p.page.evaluate(() => window.__pageHooks.bridge.safeInvoke('existing_paths', { paths: ['/a', '/b'] }));
  assert.deepEqual(out, ['/a']);
  assert.equal(await isModalOpen(p.page), false);
});

test('an unhandled failure and an uncaught error write the status text only', async () => {
  await p.stub.setHandler('refresh_devices', '() => { throw "no backend" }');
  await p.page.evaluate(() => { window.__pageHooks.bridge.safeInvoke('refresh_devices'); });
  await pressModalButton(p.page, 'OK');
  await p.page.waitForFunction(() => document.getElementById('statusText').textContent.startsWith('Promise error'));
  assert.equal(await textOf(p.page, 'statusText'), 'Promise error: no backend');

  const dotBefore = await p.page.evaluate(() => document.getElementById('statusDot').className);
  await p.page.evaluate(() => { setTimeout(() => { throw new Error('kaboom'); }, 0); });
  await p.page.waitForFunction(() => document.getElementById('statusText').textContent.includes('kaboom'));
  assert.equal(await textOf(p.page, 'statusText'), 'Script error: kaboom');
  assert.equal(await p.page.evaluate(() => document.getElementById('statusDot').className), dotBefore);
  assert.equal(await isModalOpen(p.page), false);
});

test('the status dot takes one colour class', async () => {
  for (const colour of ['green', 'red', 'amber']) {
    await p.page.evaluate((c) => window.__pageHooks.status.setDot(c), colour);
    assert.equal(await p.page.evaluate(() => document.getElementById('statusDot').className), `dot ${colour}`);
  }
});

test('copying to the clipboard: nothing to copy, copied, refused', async () => {
  await p.context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: p.baseUrl });
  const copy = (label, text) => p.page.evaluate(([l, t]) => {
    window.__copied = undefined;
    window.__pageHooks.clipboard.copyToClipboard(l, t).then((v) => { window.__copied = v; });
  }, [label, text]);

  await copy('Medical terminology', '   \n ');
  let m = await readModal(p.page);
  assert.deepEqual([m.icon, m.title, m.message], ['⚠', 'Nothing to copy', 'There is no medical terminology text yet.']);
  await pressModalButton(p.page, 'OK');

  await copy('Report', '  Assessment: <stable>  ');
  m = await readModal(p.page);
  assert.deepEqual([m.icon, m.title, m.message], ['ℹ', 'Copied', 'Report copied to clipboard.']);
  await pressModalButton(p.page, 'OK');
  assert.equal(await p.page.evaluate(() => navigator.clipboard.readText()), 'Assessment: <stable>');

  // The platform refuses: a stand-in clipboard that rejects every write.
  await p.page.evaluate(() => {
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText: () => Promise.reject(new DOMException('denied', 'NotAllowedError')) } });
  });
  await copy('Original transcription', 'some words');
  m = await readModal(p.page);
  assert.deepEqual([m.icon, m.title, m.message], ['✖', 'Copy failed', 'Clipboard access failed. Please select the text and copy manually.']);
  await pressModalButton(p.page, 'OK');
  await p.page.waitForFunction(() => window.__copied !== undefined);
  assert.equal(await p.page.evaluate(() => window.__copied), false);
});
