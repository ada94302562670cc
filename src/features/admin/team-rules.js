// Team rules: member rows, search, initials, role choices, the forms' checks and the fields of
// each write. Pure: no DOM, no store.
import { isClinicAdminRoleName, isActiveUserStatus } from '../../core/access/permission-rules.js';
import { PASSWORD_TOO_SHORT, isAcceptablePassword } from '../../core/session/password-rule.js';

const text = (v) => (v === null || v === undefined ? '' : String(v));
const trimText = (v) => text(v).trim();

export const TEAM_QUERY_LIMIT = 200;
export const EDIT_CLASH_QUERY_LIMIT = 10;
export const EMPTY_TEAM_TEXT = 'No users found for this clinic.';
export const LOADING_TEAM_TEXT = 'Loading users…';
export const DEFAULT_MEMBER_ROLE = 'Doctor';
export const NO_NAME = '(No name)';
export const NO_EMAIL = '—';
export const PASSWORD_MASK = 'Hidden';
// What the add form offers before the role-permission set is first rendered.
export const INITIAL_ADD_ROLES = Object.freeze(['Doctor', 'Staff']);

const CREDENTIAL_FIELDS = ['passwordHash', 'password'];

/** E-mails as the team forms store and compare them: trimmed, lower case. */
export const normalizeEmail = (v) => trimText(v).toLowerCase();

/** A member is active when `status`, lower-cased, is "active" or missing. */
export const isMemberActive = (row) => isActiveUserStatus(row && row.status);

/** The user id a member signs in under: its own non-empty `id` field, else its document id. */
export function memberUserId(docId, data) {
  const own = data && (typeof data.id === 'string' || typeof data.id === 'number') ? trimText(data.id) : '';
  return own || text(docId);
}

/**
 * A loaded `users` document as the list keeps it: every field but the credentials; for admins
 * also the document id (`firestoreDocId`).
 */
export function toTeamRow(docId, data, { withDocId = false } = {}) {
  const row = {};
  for (const [k, v] of Object.entries(data && typeof data === 'object' ? data : {})) {
    if (!CREDENTIAL_FIELDS.includes(k) && k !== 'firestoreDocId') row[k] = v;
  }
  if (withDocId) row.firestoreDocId = text(docId);
  return row;
}

let collator = null;
const compareNames = (a, b) => {
  // One collator for the page's life: the user's locale does not change while it runs.
  if (!collator) collator = new Intl.Collator(undefined);
  return collator.compare(text(a && a.name), text(b && b.name));
};

/**
 * The team list from the query's documents. Admins get document ids and do not see themselves
 * (by user id or by e-mail); other viewers see everyone. Sorted by name in the user's locale.
 */
export function buildTeamList(docs, { admin, selfUserId, selfEmail }) {
  const uid = trimText(selfUserId);
  const mail = normalizeEmail(selfEmail);
  const rows = [];
  for (const { id, data } of docs || []) {
    if (admin) {
      const isSelf = (uid && memberUserId(id, data) === uid) || (mail && normalizeEmail(data && data.email) === mail);
      if (isSelf) continue;
    }
    rows.push(toTeamRow(id, data, { withDocId: !!admin }));
  }
  return rows.sort(compareNames);
}

export const normalizeTeamSearch = (term) => trimText(term).toLowerCase();

/** Whether the (already normalised) search text occurs in the row's name, e-mail or role. */
export function teamRowMatches(row, needle) {
  if (!needle) return true;
  return text(row.name).toLowerCase().includes(needle)
    || text(row.email).toLowerCase().includes(needle)
    || text(row.role).toLowerCase().includes(needle);
}

export const memberDisplayName = (row) => trimText(row && row.name) || NO_NAME;
export const memberRoleLabel = (row) => trimText(row && row.role) || DEFAULT_MEMBER_ROLE;
export const memberEmailLabel = (row) => trimText(row && row.email) || NO_EMAIL;

/** Initials of a displayed name: two words give their first characters, one word its first two. */
export function memberInitials(name) {
  const words = trimText(name).split(/\s+/).filter(Boolean);
  let out = '';
  if (words.length >= 2) out = Array.from(words[0])[0] + Array.from(words[1])[0];
  else if (words.length === 1) out = Array.from(words[0]).slice(0, 2).join('');
  return out ? out.toUpperCase() : '?';
}

const nonAdminRoles = (set) => {
  const out = [];
  for (const r of (set && Array.isArray(set.roles) ? set.roles : [])) {
    const name = trimText(r);
    if (name && !isClinicAdminRoleName(name) && !out.includes(name)) out.push(name);
  }
  return out;
};

/**
 * The add form's choices: every non-admin role of the set in order; the previous choice is kept
 * when still offered, else the first. Null when there is no set (nothing changes then).
 */
export function addRoleChoices(set, previous) {
  if (!set) return null;
  const options = nonAdminRoles(set);
  const prev = trimText(previous);
  return { options, selected: options.includes(prev) ? prev : (options[0] || '') };
}

/**
 * The edit dialog's choices: every non-admin role of the set, plus the member's current role as
 * a last choice when it is not offered (an admin role or one deleted from the set).
 */
export function editRoleChoices(set, currentRole) {
  const options = nonAdminRoles(set);
  const current = trimText(currentRole);
  if (current && !options.includes(current)) options.push(current);
  return { options, selected: options.includes(current) ? current : (options[0] || '') };
}

const warning = (title, message) => ({ ok: false, kind: 'warning', title, message });
// The service's own rule and text, checked before anything is sent.
const tooShort = warning('Password too short', PASSWORD_TOO_SHORT);

/** The add form's values as the write takes them. */
export function readAddMember(form) {
  return {
    name: trimText(form.name),
    email: normalizeEmail(form.email),
    password: text(form.password),
    role: trimText(form.role) || DEFAULT_MEMBER_ROLE,
    status: trimText(form.status).toLowerCase(),
  };
}

/** First failed check of the add form, or { ok: true }. */
export function checkAddMember(values) {
  if (!values.name || !values.email || !values.password) {
    return warning('Missing fields', 'Please fill name, email, and password.');
  }
  if (!isAcceptablePassword(values.password)) return tooShort;
  return { ok: true };
}

/** The stored status: exactly "inactive" when so chosen, else "active". */
export const storedStatus = (status) => (trimText(status).toLowerCase() === 'inactive' ? 'inactive' : 'active');

/** Every field of a new member's document (the hash is made by the caller). */
export function newMemberDoc(values, { clinicId, passwordHash, addedByUserId, nowMs, localDateText }) {
  return {
    id: String(nowMs),
    clinicId,
    name: values.name,
    email: values.email,
    // None in the secured mode: the clinic access service keeps the credential elsewhere.
    ...(passwordHash ? { passwordHash } : {}),
    role: values.role,
    status: storedStatus(values.status),
    addedAt: localDateText,
    createdAt: localDateText,
    createdAtMs: nowMs,
    addedByUserId,
  };
}

/** The edit dialog's values as the write takes them. */
export function readEditMember(form) {
  return {
    name: trimText(form.name),
    email: normalizeEmail(form.email),
    password: text(form.password),
    role: trimText(form.role),
    status: trimText(form.status).toLowerCase(),
  };
}

/** First failed check of the edit dialog, in order, or { ok: true }. */
export function checkEditMember(values) {
  if (!values.name) return warning('Missing name', "Please enter the user's full name.");
  if (!values.email) return warning('Missing email', 'Please enter an email address.');
  if (!values.role) return warning('Missing role', 'Please choose a role.');
  if (isClinicAdminRoleName(values.role)) {
    return warning('Not allowed', 'You cannot assign the Clinic Admin role from this form.');
  }
  // An empty password keeps the current one.
  if (values.password && !isAcceptablePassword(values.password)) return tooShort;
  return { ok: true };
}

/** Whether any of the found documents is another member than the edited one. */
export const emailTakenByOther = (docs, docId) => (docs || []).some((d) => d && d.id !== docId);

/** The fields an edit writes, the credential only when a password was typed. */
export function editMemberFields(values, { nowMs, passwordHash = null }) {
  const fields = {
    name: values.name,
    email: values.email,
    role: values.role,
    status: storedStatus(values.status),
    updatedAtMs: nowMs,
  };
  if (passwordHash) fields.passwordHash = passwordHash;
  return fields;
}

/** The list with the row of that document id patched (a new list; the others keep their objects). */
export function patchTeamRow(rows, docId, patch) {
  return (rows || []).map((r) => (r && r.firestoreDocId === docId ? { ...r, ...patch } : r));
}
