// The page's boot sequence. Settings come first: importing them installs the page-wide error
// handlers before anything else runs.
import '../core/settings.js';
import { loadCloudSdk } from '../core/store/cloud-client.js';
import { errorMessage } from '../core/frame/text.js';
import { listenToShell } from '../core/frame/bridge.js';
import { applyTheme, loadThemeFromLocal, wireThemePanel } from '../core/frame/theme.js';
import { startInternetMonitor } from '../core/frame/connectivity.js';
import { showUnauthenticatedUI, wireScreenButtons } from '../core/frame/screens.js';
import * as records from '../features/records/index.js';
import * as reports from '../features/reports/index.js';
import * as admin from '../features/admin/index.js';
import * as dashboard from '../features/dashboard/index.js';
import { setAuthMode, showLoginStatus } from './login-card.js';
import { wireSessionUi } from './session-wire.js';
import { openResetLinkFromAddress, openResetLinkFromShell } from './password-reset.js';

// In this order: it is the order of the login's later steps (patients; report formats; word
// replacements, not awaited; the backend), since each feature's signed-in step runs in turn.
const FEATURES = [records, reports, admin, dashboard];

// Reset links handed over by the shell before the boot has finished wait for it; the last one counts.
let booted = false;
let linkDuringBoot = null;
function onResetLinkFromShell(payload) {
  if (booted) openResetLinkFromShell(payload);
  else linkDuringBoot = payload;
}

async function initFeatures() {
  // Listened to first, so a link handed over while the features start is not lost.
  const resetLinks = listenToShell('reset-link', onResetLinkFromShell);
  wireScreenButtons();
  wireThemePanel();
  wireSessionUi();
  // Each feature wires its controls; the dashboard then listens to the backend (one event after
  // another).
  for (const feature of FEATURES) await feature.init();
  await resetLinks;
}

async function boot() {
  try {
    await initFeatures();
  } catch (err) {
    console.error('Shell events not subscribed:', errorMessage(err));
  }

  setAuthMode('login');
  showUnauthenticatedUI();
  applyTheme(loadThemeFromLocal());
  showLoginStatus();
  // A password-reset link opens the reset dialog and is taken out of the address; one handed
  // over meanwhile is newer.
  openResetLinkFromAddress();
  booted = true;
  if (linkDuringBoot) openResetLinkFromShell(linkDuringBoot);
  linkDuringBoot = null;
}

// Runs `work` in a task of its own once the page's load event has passed.
function afterLoad(work) {
  if (document.readyState === 'complete') setTimeout(work, 0);
  else window.addEventListener('load', () => setTimeout(work, 0), { once: true });
}

boot().finally(() => {
  // Marks the end of boot for automated checks.
  document.body.dataset.boot = 'done';
  // The cloud store's SDK arrives after the login card is on screen, well before a login needs
  // it; the client itself is made at the login's first store call.
  afterLoad(() => {
    loadCloudSdk().catch((err) => console.error('Cloud store SDK not loaded:', errorMessage(err)));
  });
  // So does the first internet probe: a request that would otherwise compete with the page's own.
  afterLoad(startInternetMonitor);
});
