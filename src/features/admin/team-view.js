// The Team panel's list: member cards drawn from the rows it is given. The team state itself
// lives in team.js.
import { byId, setShown } from '../../core/frame/dom.js';
import { escapeHtml } from '../../core/frame/text.js';
import {
  isMemberActive, memberDisplayName, memberEmailLabel, memberInitials, memberRoleLabel,
  normalizeTeamSearch, teamRowMatches, PASSWORD_MASK,
} from './team-rules.js';

function cardHtml(row, index, admin) {
  const name = memberDisplayName(row);
  const active = isMemberActive(row);
  let html = `<div class="team-card${active ? '' : ' inactive'}" data-index="${index}">`
    + `<div class="team-avatar${admin ? '' : ' neutral'}" aria-hidden="true">${escapeHtml(memberInitials(name))}</div>`
    + '<div class="team-card-main">'
    + '<div class="team-card-head">'
    + `<span class="team-card-name">${escapeHtml(name)}</span>`
    + `<span class="pill pill-role">${escapeHtml(memberRoleLabel(row))}</span>`
    + (active ? '<span class="pill pill-green">Active</span>' : '<span class="pill pill-amber">Inactive</span>')
    + '</div>'
    + `<div class="team-card-email">${escapeHtml(memberEmailLabel(row))}</div>`
    + `<div class="team-card-password"><span class="field-label">Password</span> <span class="team-mask">${PASSWORD_MASK}</span></div>`
    + '</div>';
  if (admin) {
    html += '<div class="team-card-actions">'
      + `<button type="button" class="btn btn-secondary btn-small" data-action="edit" data-index="${index}">✎ Edit</button>`
      + (active
        ? `<button type="button" class="btn btn-danger btn-small" data-action="toggle" data-index="${index}">Deactivate</button>`
        : `<button type="button" class="btn btn-secondary btn-small" data-action="toggle" data-index="${index}">Activate</button>`)
      + '</div>';
  }
  return `${html}</div>`;
}

// The rows last drawn, in card order, and whether they were drawn for an admin. A change of the
// search text only hides and shows these cards, so typing never rebuilds the list.
let drawnRows = [];
let drawnForAdmin = false;

function applySearch(list, term) {
  const needle = normalizeTeamSearch(term);
  let shown = 0;
  const cards = list ? list.children : [];
  for (let i = 0; i < drawnRows.length && i < cards.length; i++) {
    const match = teamRowMatches(drawnRows[i], needle);
    if (cards[i].classList.contains('hidden') === match) cards[i].classList.toggle('hidden', !match);
    if (match) shown += 1;
  }
  return shown;
}

/**
 * Draws the cards (one per row, in list order) and applies the search; with `searchOnly` the
 * drawn cards are kept and only shown or hidden. Resolves with the number of cards shown.
 */
export function drawTeamList({ rows, term, admin, searchOnly = false }) {
  const list = byId('teamList');
  if (!searchOnly || rows !== drawnRows || admin !== drawnForAdmin || !list || list.children.length !== drawnRows.length) {
    drawnRows = rows;
    drawnForAdmin = admin;
    if (list) {
      let html = '';
      for (let i = 0; i < rows.length; i++) html += cardHtml(rows[i], i, admin);
      list.innerHTML = html;
    }
  }
  const shown = applySearch(list, term);
  setShown('teamEmptyText', shown === 0);
  return shown;
}

/** The row behind a card's button, or null. */
export function rowOfCardButton(button) {
  const i = Number(button && button.dataset ? button.dataset.index : NaN);
  return Number.isInteger(i) && i >= 0 && i < drawnRows.length ? drawnRows[i] : null;
}

/** Empties the list area (logout). */
export function clearTeamList() {
  const list = byId('teamList');
  if (list) list.innerHTML = '';
  drawnRows = [];
}

/** Fills a role drop-down with the given choices and selects one. */
export function fillRoleSelect(select, { options, selected }) {
  if (!select) return;
  select.innerHTML = options.map((r) => `<option value="${escapeHtml(r)}">${escapeHtml(r)}</option>`).join('');
  select.value = selected;
  if (!selected) select.selectedIndex = -1;
}
