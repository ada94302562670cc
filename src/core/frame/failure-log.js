// For actions started from a click whose failure nobody awaits: the failure goes to the console
// under the action's name instead of becoming an unhandled rejection.
import { errorMessage } from './text.js';

export function logFailure(what) {
  return (err) => console.error(`${what}:`, errorMessage(err));
}
