// Test-only entry: the real page plus a handle on a few of its modules, so page tests can call
// frame operations (dialogs, progress, the command wrapper) on the same instances the page uses.
import '../../../src/main.js';
import * as dialogs from '../../../src/frame/dialogs.js';
import * as progress from '../../../src/frame/progress.js';
import * as status from '../../../src/frame/status.js';
import * as bridge from '../../../src/frame/bridge.js';
import * as theme from '../../../src/frame/theme.js';
import * as clipboard from '../../../src/frame/clipboard.js';
import * as screens from '../../../src/frame/screens.js';
import * as connectivity from '../../../src/frame/connectivity.js';
import * as permissions from '../../../src/admin/permissions.js';
import * as settingsScreen from '../../../src/admin/settings-screen.js';
import * as patients from '../../../src/records/patients.js';
import * as team from '../../../src/admin/team.js';

window.__pageHooks = { dialogs, progress, status, bridge, theme, clipboard, screens, connectivity, permissions, settingsScreen, team, patients };
