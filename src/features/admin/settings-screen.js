// The Settings screen's tabs: selection, access checks and each tab's opening actions.
import { byId } from '../../core/frame/dom.js';
import { showWarning } from '../../core/frame/dialogs.js';
import { getActiveScreen, setScreenOpener } from '../../core/frame/screens.js';
import { isSignedIn } from '../../core/session/state.js';
import {
  canUseReplacements, canViewSettings, canViewTeamRoster, getRolePermissions, isClinicAdmin,
} from '../../core/access/permissions-model.js';
import { loadPermissionsFromCloud, loadPermissionsFromLocal } from '../../core/access/permissions-load.js';
import { syncReportFormatsUi } from './permissions.js';
import { loadTeamUsers, syncTeamAddRoleOptions, syncTeamUi } from './team.js';
import { loadReplacementsFromCloud } from './replacements.js';
import { loadAdminReportFormatsFromCloud } from './report-formats.js';
import { loadUsage } from './usage.js';

export const SETTINGS_TABS = Object.freeze([
  { key: 'team', tabId: 'settingsTabTeam', panelId: 'settingsPanelTeam' },
  { key: 'permissions', tabId: 'settingsTabPermissions', panelId: 'settingsPanelPermissions' },
  { key: 'replacements', tabId: 'settingsTabReplacements', panelId: 'settingsPanelReplacements' },
  { key: 'reportFormats', tabId: 'settingsTabReportFormats', panelId: 'settingsPanelReportFormats' },
  { key: 'usage', tabId: 'settingsTabUsage', panelId: 'settingsPanelUsage' },
  { key: 'theme', tabId: 'settingsTabTheme', panelId: 'settingsPanelTheme' },
]);

let settingsTab = 'team';

export const getSettingsTab = () => settingsTab;

function showSelectedTab(key) {
  for (const t of SETTINGS_TABS) {
    const on = t.key === key;
    const tab = byId(t.tabId);
    if (tab) {
      tab.classList.toggle('active', on);
      tab.setAttribute('aria-selected', on ? 'true' : 'false');
    }
    byId(t.panelId)?.classList.toggle('hidden', !on);
  }
}

async function openTeamTab() {
  if (!getRolePermissions()) loadPermissionsFromLocal();
  syncTeamUi();
  if (isClinicAdmin()) syncTeamAddRoleOptions();
  if (canViewTeamRoster()) await loadTeamUsers();
}

/**
 * Selects a settings tab and runs its opening actions. Without Settings access nothing changes
 * (with a warning only while someone is signed in). Resolves when the opening actions end.
 */
export async function setSettingsTab(tab) {
  if (!canViewSettings()) {
    if (isSignedIn()) showWarning('Not allowed', 'You do not have permission to access Settings.');
    return;
  }
  const key = SETTINGS_TABS.some((t) => t.key === tab) ? tab : 'team';
  settingsTab = key;
  showSelectedTab(key);

  switch (key) {
    case 'team':
      await openTeamTab();
      break;
    case 'permissions':
      await loadPermissionsFromCloud();
      break;
    case 'replacements':
      if (!canUseReplacements()) {
        showWarning('Not allowed', 'You do not have permission to use Word Replacements.');
        await setSettingsTab('team');
        return;
      }
      await loadReplacementsFromCloud({ force: true });
      break;
    case 'reportFormats':
      if (!isClinicAdmin()) {
        showWarning('Not allowed', 'Only Clinic Admins can manage report formats.');
        await setSettingsTab('team');
        return;
      }
      syncReportFormatsUi();
      await loadAdminReportFormatsFromCloud();
      break;
    case 'usage':
      if (!isClinicAdmin()) {
        showWarning('Not allowed', 'Only Clinic Admins can see the clinic\'s usage.');
        await setSettingsTab('team');
        return;
      }
      await loadUsage();
      break;
    default:
      break;
  }
}

function openTab(key) {
  setSettingsTab(key).catch((err) => console.error(`Settings tab ${key}:`, err));
}

function mayOpenSettings() {
  if (canViewSettings()) return true;
  if (isSignedIn()) showWarning('Not allowed', 'You do not have permission to access Settings.');
  return false;
}

// After an access change, an open Word Replacements or Usage tab the user may no longer use goes
// to Team.
export function leaveForbiddenTab() {
  if (getActiveScreen() !== 'settings') return;
  const replacements = canViewSettings() && canUseReplacements();
  if ((!replacements && settingsTab === 'replacements') || (!isClinicAdmin() && settingsTab === 'usage')) openTab('team');
}

/** Wires the tab buttons and the screen's entry check. */
export function wireSettingsTabs() {
  for (const t of SETTINGS_TABS) {
    byId(t.tabId)?.addEventListener('click', () => openTab(t.key));
  }
  // Re-selecting the tab on entry runs its opening actions again.
  setScreenOpener('settings', { mayOpen: mayOpenSettings, opened: () => openTab(settingsTab || 'team') });
}
