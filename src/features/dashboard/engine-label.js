// What transcribes, as the backend names it: the footer's credit and the model box. Until the
// backend has said, and once it has ended, nothing is claimed. The model list keeps its choice
// while hidden, so an engine that uses sizes again finds it.
import { byId, setShown, setText } from '../../core/frame/dom.js';
import { engineView } from './message-rules.js';

const APP_NAME = 'Tarnwick';

function showCredit(name) {
  const footer = byId('appFooter');
  if (!footer) return;
  if (!name) {
    footer.replaceChildren(APP_NAME);
    return;
  }
  const sep = document.createElement('span');
  sep.className = 'sep';
  sep.textContent = '·';
  footer.replaceChildren(`${APP_NAME} `, sep, ` Powered by ${name}`);
}

function showModelBox(sizes, engineText) {
  setShown('modelField', sizes);
  setShown('modelHint', sizes);
  setShown('engineField', !sizes);
  setText('engineName', engineText);
}

/** An `engine` message of the backend. */
export function showEngine(msg) {
  const { name, modelSizes } = engineView(msg);
  showCredit(name);
  showModelBox(modelSizes, name || 'Not configured');
}

/** The backend has ended: back to the state before it said anything. */
export function forgetEngine() {
  showCredit('');
  showModelBox(true, '');
}
