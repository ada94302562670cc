// Test-only entry: the real page plus a handle on a few of its modules, so page tests can call
// frame operations (dialogs, progress, the command wrapper) on the same instances the page uses.
import '../../../src/app/main.js';
import * as dialogs from '../../../src/core/frame/dialogs.js';
import * as progress from '../../../src/core/frame/progress.js';
import * as status from '../../../src/core/frame/status.js';
import * as bridge from '../../../src/core/frame/bridge.js';
import * as theme from '../../../src/core/frame/theme.js';
import * as clipboard from '../../../src/core/frame/clipboard.js';
import * as screens from '../../../src/core/frame/screens.js';
import * as connectivity from '../../../src/core/frame/connectivity.js';
import * as permissions from '../../../src/core/access/permissions-load.js';
import * as settingsScreen from '../../../src/features/admin/settings-screen.js';
import * as patients from '../../../src/features/records/patients.js';
import * as team from '../../../src/features/admin/team.js';

window.__pageHooks = { dialogs, progress, status, bridge, theme, clipboard, screens, connectivity, permissions, settingsScreen, team, patients };
