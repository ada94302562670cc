// Team panel of the Settings screen. Filled in by the team management work; these are the
// operations the rest of the page already calls.

/** Shows the team panel parts that fit the viewer. */
export function syncTeamUi() {}

/** Refreshes the add-member form's role choices from the role-permission set. */
export function syncTeamAddRoleOptions() {}

/** Loads the clinic's team list. */
export async function loadTeamUsers() {}

/** Drops the team list and its search text (logout). */
export function clearTeamState() {}
