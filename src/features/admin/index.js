// The admin feature, the Settings screen: team, roles & permissions, word replacements and
// report formats, usage (the theme tab is the frame's).
import { EVENTS, subscribe } from '../../core/events.js';
import { errorMessage } from '../../core/frame/text.js';
import { wireSettingsTabs, leaveForbiddenTab } from './settings-screen.js';
import { followAccessChange, wirePermissionsEditor } from './permissions.js';
import { clearTeamState, syncTeamUi, wireTeamUi } from './team.js';
import { clearReplacementsState, loadReplacementsFromCloud, wireReplacementsUi } from './replacements.js';
import { clearReportFormatsAdminState, wireReportFormatsUi } from './report-formats.js';
import { clearUsageState, wireUsageUi } from './usage.js';

// Login: the user's word-replacement rules load beside the rest of the sequence; the load
// reports its own failures.
function onSignedIn() {
  Promise.resolve()
    .then(() => loadReplacementsFromCloud())
    .catch((err) => console.error('Word replacements did not load:', errorMessage(err)));
}

function onSignedOut() {
  clearReportFormatsAdminState();
  clearUsageState();
  clearReplacementsState();
  clearTeamState();
  syncTeamUi();
}

export function init() {
  wireSettingsTabs();
  wirePermissionsEditor();
  wireTeamUi();
  wireReportFormatsUi();
  wireReplacementsUi();
  wireUsageUi();
  subscribe(EVENTS.signedIn, onSignedIn);
  subscribe(EVENTS.signedOut, onSignedOut);
  subscribe(EVENTS.accessChanged, followAccessChange);
  // After the set is re-synced, an open tab the user may no longer use goes to Team.
  subscribe(EVENTS.accessChanged, leaveForbiddenTab);
}
