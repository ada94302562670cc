// What the dashboard shows, and the backend messages a test sends it through the bridge stub.
export const IDLE = '⬤\u00a0\u00a0Start Recording';
export const STOP = '⬛\u00a0\u00a0Stop Recording';

export const emitMessage = (page, msg) => page.evaluate((m) => window.__bridgeStub.emit('python-message', m), msg);
export const invokedNames = (page) => page.evaluate(() => window.__bridgeStub.calls.map((c) => c.name));

export function dashboardView(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      status: $('statusText').textContent,
      dot: $('statusDot').className.replace('dot ', ''),
      recordDisabled: $('recordBtn').disabled,
      recordLabel: $('recordBtn').textContent,
      recording: $('recordBtn').classList.contains('recording'),
      barShown: !$('progressWrap').classList.contains('hidden'),
      barIndeterminate: $('progressBar').classList.contains('indeterminate'),
      barWidth: $('progressBar').style.width,
      indicator: $('recordingIndicator').textContent,
      duration: $('recordingDuration').textContent,
      audioInfo: $('audioInfo').textContent,
      model: $('modelSelect').value,
      original: $('originalText').value,
      medical: $('medicalText').value,
    };
  });
}

/** The live segments under both panes: shown or not, their times and texts, and their marks. */
export function liveView(page) {
  return page.evaluate(() => Object.fromEntries(['originalLive', 'medicalLive'].map((id) => {
    const box = document.getElementById(id);
    const list = box.querySelector('ol');
    return [id.replace('Live', ''), {
      shown: !box.classList.contains('hidden') && box.getClientRects().length > 0,
      items: [...list.querySelectorAll('li')].map((li) => li.textContent),
      badge: box.querySelector('.live-badge').innerText,
      label: box.getAttribute('aria-label'),
      role: list.getAttribute('role'),
      live: list.getAttribute('aria-live'),
      italic: getComputedStyle(box).fontStyle,
      markup: list.querySelectorAll('li *:not(time):not(span)').length,
    }];
  })));
}
