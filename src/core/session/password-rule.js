// The one rule for a new password, of the page's forms and the clinic access service alike, with
// the text both give when it is broken.
export const MIN_PASSWORD_LENGTH = 4;
export const PASSWORD_TOO_SHORT = `Please enter a password with at least ${MIN_PASSWORD_LENGTH} characters.`;
export const isAcceptablePassword = (p) => typeof p === 'string' && p.length >= MIN_PASSWORD_LENGTH;
