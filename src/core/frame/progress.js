// The thin progress bar under the header: a percentage or the sliding indeterminate mode.
import { byId } from './dom.js';

export function clampPercent(value) {
  const n = Number(value);
  if (!Number.isFinite(n)) return 0;
  return Math.min(100, Math.max(0, n));
}

export function showProgress() {
  byId('progressWrap')?.classList.remove('hidden');
}

export function hideProgress() {
  byId('progressWrap')?.classList.add('hidden');
}

/** Shows the bar at the percentage (clamped to 0..100), out of indeterminate mode. */
export function setProgressPercent(percent) {
  const bar = byId('progressBar');
  showProgress();
  if (!bar) return;
  bar.classList.remove('indeterminate');
  bar.style.width = `${clampPercent(percent)}%`;
}

/** On: shows the bar sliding for ever. Off: a full, still visible bar. */
export function setProgressIndeterminate(on) {
  const bar = byId('progressBar');
  if (on) {
    showProgress();
    if (!bar) return;
    bar.classList.add('indeterminate');
    bar.style.width = '';
  } else if (bar) {
    bar.classList.remove('indeterminate');
    bar.style.width = '100%';
  }
}
