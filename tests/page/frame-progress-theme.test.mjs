// Progress bar, theme and the signed-out frame, in Chromium.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { launchPage, isShown, isModalOpen, textOf } from './support/harness.mjs';

async function barState(page) {
  return page.evaluate(() => {
    const wrap = document.getElementById('progressWrap');
    const bar = document.getElementById('progressBar');
    return {
      visible: !wrap.classList.contains('hidden') && wrap.getBoundingClientRect().height > 0,
      indeterminate: bar.classList.contains('indeterminate'),
      ratio: Math.round((bar.getBoundingClientRect().width / wrap.getBoundingClientRect().width) * 100),
      animation: getComputedStyle(bar).animationName,
      duration: getComputedStyle(bar).animationDuration,
    };
  });
}

// Waits for the width transition to settle on the wanted share of the track.
async function settledState(page, want) {
  await page.waitForFunction((w) => {
    const wrap = document.getElementById('progressWrap').getBoundingClientRect().width;
    const bar = document.getElementById('progressBar').getBoundingClientRect().width;
    return wrap > 0 && Math.round((bar / wrap) * 100) === w;
  }, want, { timeout: 3000 }).catch(() => {});
  return barState(page);
}

test('progress bar: clamped percentages, sliding indeterminate mode, hide and show', async () => {
  const p = await launchPage({ hooks: true });
  try {
    // The bar sits inside the application frame; show it as a signed-in page would.
    await p.page.evaluate(() => document.getElementById('appShell').classList.remove('hidden'));
    const set = (fn, arg) => p.page.evaluate(([fn, arg]) => window.__pageHooks.progress[fn](arg), [fn, arg]);

    assert.equal((await barState(p.page)).visible, false, 'hidden at start');
    const cases = [[150, 100], [-5, 0], [42, 42], ['not a number', 0]];
    for (const [value, want] of cases) {
      await set('setProgressPercent', value);
      const s = await settledState(p.page, want);
      assert.equal(s.visible, true);
      assert.equal(s.ratio, want, `setProgressPercent(${value})`);
    }

    await set('hideProgress');
    await set('setProgressIndeterminate', true);
    let s = await barState(p.page);
    assert.equal(s.visible, true, 'indeterminate mode shows the bar');
    assert.equal(s.indeterminate, true);
    assert.equal(s.animation, 'progress-slide');
    assert.equal(s.duration, '1.2s');
    assert.equal(await p.page.evaluate(() => document.getElementById('progressBar').style.width), '', 'explicit width cleared');

    await set('setProgressIndeterminate', false);
    s = await settledState(p.page, 100);
    assert.deepEqual([s.visible, s.indeterminate, s.ratio], [true, false, 100], 'leaving it: full and visible');

    await set('setProgressIndeterminate', true);
    await set('setProgressPercent', 30);
    s = await settledState(p.page, 30);
    assert.deepEqual([s.indeterminate, s.ratio], [false, 30], 'a percentage ends indeterminate mode');

    await set('hideProgress');
    assert.equal((await barState(p.page)).visible, false);
    await set('showProgress');
    assert.equal((await barState(p.page)).visible, true);
  } finally {
    await p.close();
  }
});

test('the stored theme is applied at start', async () => {
  const cases = [
    ['LIGHT ', 'light'],
    ['light', 'light'],
    ['blue', 'dark'],
    [null, 'dark'],
  ];
  for (const [stored, want] of cases) {
    const p = await launchPage({ storage: stored === null ? null : { tarn_theme_mode_v1: stored } });
    try {
      const got = await p.page.evaluate(() => ({
        theme: document.body.getAttribute('data-theme'),
        stored: localStorage.getItem('tarn_theme_mode_v1'),
        status: document.getElementById('themeStatusText').textContent,
        bg: getComputedStyle(document.body).backgroundColor,
      }));
      assert.equal(got.theme, want, `stored ${JSON.stringify(stored)}`);
      assert.equal(got.stored, want, 'the applied mode is stored back');
      assert.equal(got.status, `Current theme: ${want === 'light' ? 'Light' : 'Dark'}`);
      assert.equal(got.bg, want === 'light' ? 'rgb(238, 243, 251)' : 'rgb(7, 16, 31)');
    } finally {
      await p.close();
    }
  }
});

test('the chosen theme survives a reload, and its button is the primary one', async () => {
  const p = await launchPage({ hooks: true });
  try {
    await p.page.evaluate(() => window.__pageHooks.theme.applyTheme('light'));
    await p.page.reload();
    await p.page.waitForSelector('body[data-boot]');
    const got = await p.page.evaluate(() => ({
      theme: document.body.getAttribute('data-theme'),
      light: document.getElementById('themeLightBtn').className,
      dark: document.getElementById('themeDarkBtn').className,
    }));
    assert.equal(got.theme, 'light');
    assert.match(got.light, /\bbtn-indigo\b/);
    assert.doesNotMatch(got.light, /\bbtn-secondary\b/);
    assert.match(got.dark, /\bbtn-secondary\b/);
    assert.doesNotMatch(got.dark, /\bbtn-indigo\b/);
  } finally {
    await p.close();
  }
});

test('signed out: login card shown, frame hidden, settings and tabs do nothing silently', async () => {
  const p = await launchPage({ hooks: true });
  try {
    assert.equal(await isShown(p.page, 'authScreen'), true);
    assert.equal(await isShown(p.page, 'appShell'), false);
    assert.equal(await isShown(p.page, 'userBar'), false);
    assert.equal(await textOf(p.page, 'statusText'), 'Please log in to continue');
    assert.equal(await p.page.evaluate(() => document.getElementById('statusDot').className), 'dot amber');
    assert.equal(await textOf(p.page, 'authTitle'), 'Welcome back');
    assert.equal(await p.page.evaluate(() => document.title), 'Orvane AI');
    assert.deepEqual(await p.stub.listenedEvents(), ['reset-link', 'python-message', 'backend-install-progress', 'python-terminated']);

    const opened = await p.page.evaluate(async () => {
      const r = window.__pageHooks.screens.showSettingsScreen();
      await window.__pageHooks.settingsScreen.setSettingsTab('permissions');
      return r;
    });
    assert.equal(opened, false);
    assert.equal(await isModalOpen(p.page), false, 'no message while signed out');
    assert.equal(await p.page.evaluate(() => window.__pageHooks.screens.getActiveScreen()), 'dashboard');
    assert.equal(await p.page.evaluate(() => document.getElementById('settingsScreen').classList.contains('hidden')), true);
    assert.deepEqual(await p.stub.calls(), [], 'boot invokes no native command');
  } finally {
    await p.close();
  }
});

test('without the shell, a command fails with a clear text', async () => {
  const p = await launchPage({ hooks: true, bridge: false });
  try {
    await p.page.evaluate(() => { window.__pageHooks.bridge.safeInvoke('start_backend').catch((e) => { window.__e = e; }); });
    await p.page.waitForSelector('#modalOverlay:not(.hidden)');
    assert.equal(await textOf(p.page, 'modalMsg'), 'start_backend\n\nThe desktop shell is not available');
    await p.page.click('#modalBtns button');
    await p.page.waitForFunction(() => window.__e !== undefined);
    assert.equal(await p.page.evaluate(() => window.__e), 'The desktop shell is not available');
    assert.equal(await textOf(p.page, 'statusText'), 'Please log in to continue', 'boot went through without the shell');
  } finally {
    await p.close();
  }
});

// A status that once wrapped the header moved every button under the pointer (a click meant for
// Download landed beside it). The header keeps one height; a cut status stays readable on hover.
test('the header keeps its height whatever the status says, from the shell\'s narrowest window up', async () => {
  const p = await launchPage({ hooks: true });
  try {
    await p.page.evaluate(() => {
      document.getElementById('appShell').classList.remove('hidden');
      document.getElementById('userBar').classList.remove('hidden');
      document.getElementById('userEmail').textContent = 'dr.ada.stone@harbour-clinic.example';
    });
    const statuses = ['Ready', 'Please log in to continue', 'Transcription fell behind; the rest is done after Stop',
      'Loading model base…'];
    for (const width of [860, 1120, 1600]) {
      await p.page.setViewportSize({ width, height: 760 });
      const seen = [];
      for (const [i, text] of statuses.entries()) {
        for (const offline of [false, true]) {
          seen.push(await p.page.evaluate(([text, offline, i]) => {
            window.__pageHooks.status.setStatus(text, i % 2 ? 'amber' : 'green');
            window.__pageHooks.connectivity.setInternetReachable(!offline);
            const header = document.querySelector('.app-header').getBoundingClientRect();
            const status = document.getElementById('statusText');
            const logout = document.getElementById('logoutBtn').getBoundingClientRect();
            return { height: Math.round(header.height), title: status.title, fits: document.documentElement.scrollWidth <= innerWidth && logout.right <= innerWidth };
          }, [text, offline, i]));
        }
      }
      assert.equal(new Set(seen.map((s) => s.height)).size, 1, `one header height at ${width} px: ${JSON.stringify(seen.map((s) => s.height))}`);
      assert.ok(seen.every((s) => s.fits), `nothing wider than the window, Logout in reach, at ${width} px`);
      assert.deepEqual(seen.filter((_, k) => k % 2 === 0).map((s) => s.title), statuses, 'the whole status on hover');
    }
  } finally {
    await p.close();
  }
});
