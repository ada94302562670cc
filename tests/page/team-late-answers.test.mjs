// Team changes whose answer comes after the admin has logged out: nothing of them may reach the
// login card or the next user. Secured mode, so a member's password goes through the clinic
// access service, whose answer is held and then cut off after the logout.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { isModalOpen, pressModalButton } from './support/harness.mjs';
import { startSecuredPage } from './support/secured-page.mjs';
import { fastHash, reboot, submitLogin } from '../support/session-page.mjs';

const PROJECT = 'demo-team-late-answers';
const PW = 'pw-late-1';
const ALL = ['canManageUsers', 'canManagePatients', 'canRecord', 'canPlayRecordings', 'canExport', 'canUseReplacements', 'canViewSettings'];
let secured;
let ui;

before(async () => {
  secured = await startSecuredPage({ projectId: PROJECT });
  const hash = await fastHash(PW);
  await secured.seed([
    ['clinics/c1', { name: 'Clinic One' }],
    ['clinic_permissions/c1', {
      clinicId: 'c1', roles: ['Clinic Admin', 'Doctor'], permissions: ALL.map((key) => ({ key, label: key })),
      matrix: { 'Clinic Admin': Object.fromEntries(ALL.map((k) => [k, true])), Doctor: { canRecord: true } },
    }],
    ['users/admin1', { email: 'admin@late.test', passwordHash: hash, clinicId: 'c1', role: 'Clinic Admin', name: 'Ada Admin' }],
    ['users/doc1', { email: 'doc@late.test', passwordHash: hash, clinicId: 'c1', role: 'Doctor', name: 'Dan Doctor', status: 'active' }],
  ]);
  ui = await secured.openPage();
});
after(async () => {
  await ui?.close();
  await secured?.stop();
});

const page = () => ui.page;

async function openTeamAsAdmin() {
  await reboot(page(), ui.baseUrl);
  const r = await submitLogin(page(), 'admin@late.test', PW);
  assert.equal(r.signedIn, true, JSON.stringify(r.modal));
  await page().click('#settingsBtn');
  await page().click('#settingsTabTeam');
  await page().waitForFunction(() => [...document.querySelectorAll('#teamList .team-card-name')].some((n) => n.textContent === 'Dan Doctor'), null, { timeout: 30000 });
}

// Holds the service's team call (/team/member, /team/password) until the admin has logged out, then cuts it off.
async function logOutWhileHeld(submit) {
  let requested;
  const seen = new Promise((r) => { requested = r; });
  let release;
  const held = new Promise((r) => { release = r; });
  await page().route('**/team/*', async (route) => { requested(); await held; await route.abort('connectionreset'); });
  try {
    await submit();
    await seen;
    await page().evaluate(() => document.getElementById('logoutBtn').click());
    await pressModalButton(page(), 'Logout');
    await page().waitForSelector('#authScreen:not(.hidden)');
    release();
    // The cut-off call's failure has had time to arrive.
    await new Promise((r) => setTimeout(r, 1500));
    assert.equal(await isModalOpen(page()), false, 'no dialog over the login card');
  } finally {
    release();
    await page().unroute('**/team/*');
  }
}

test('an add whose answer comes after logout shows nothing over the login card', async () => {
  await openTeamAsAdmin();
  await logOutWhileHeld(async () => {
    await page().fill('#teamAddName', 'Late Member');
    await page().fill('#teamAddEmail', 'late@late.test');
    await page().fill('#teamAddPassword', 'late-pw-1');
    await page().click('#teamAddSubmitBtn');
  });
});

test('an edit whose answer comes after logout shows nothing over the login card', async () => {
  await openTeamAsAdmin();
  await logOutWhileHeld(async () => {
    await page().locator('#teamList .team-card').filter({ hasText: 'Dan Doctor' }).locator('button[data-action="edit"]').click();
    await page().waitForSelector('#teamEditOverlay:not(.hidden)');
    await page().fill('#teamEditPassword', 'new-pw-123');
    await page().click('#teamEditSaveBtn');
  });
});
