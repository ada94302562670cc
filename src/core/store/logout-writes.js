// Logout's step for writes still on their way: ending the client drops them, so they get the
// store's time limit to land first, with the status line saying so.
import { pendingWriteCount, waitForPendingWrites } from './cloud.js';
import { pendingAtLogoutText, unstoredAtLogoutText } from './store-rules.js';
import { getStoreTimeoutMs } from '../settings.js';
import { showModal } from '../frame/dialogs.js';
import { getStatusText, setStatus } from '../frame/status.js';
import { hideProgress, setProgressIndeterminate } from '../frame/progress.js';

let running = null;

async function settle() {
  const count = pendingWriteCount();
  if (!count) return true;
  const status = getStatusText();
  const ms = getStoreTimeoutMs();
  setStatus(pendingAtLogoutText(count), 'amber');
  setProgressIndeterminate(true);
  const left = await waitForPendingWrites(ms);
  setProgressIndeterminate(false);
  hideProgress();
  if (!left) return true;
  setStatus(status);
  const go = await showModal('⚠', 'Changes not stored', unstoredAtLogoutText(left, ms), [
    { label: 'Stay signed in', resolve: false, primary: true },
    { label: 'Log out anyway', resolve: true, primary: false },
  ]);
  return go === true;
}

/** Whether logout is waiting for writes right now. */
export const isSettlingBeforeLogout = () => running !== null;

/**
 * Before logout ends the cloud client: resolves true at once when no write is pending, else after
 * they landed within the store time limit, or when the user chose to log out without them;
 * false when the user stays signed in. A second call meanwhile shares the first one's answer.
 */
export function settleWritesBeforeLogout() {
  if (!running) running = settle().finally(() => { running = null; });
  return running;
}
