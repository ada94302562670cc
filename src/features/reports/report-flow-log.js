// Diagnostics of the report flow: steps to the page's console, prompts and answers to the shell's
// terminal. Switched by the REPORT_FLOW_DEBUG setting (on unless set to off).
import { safeInvoke } from '../../core/frame/bridge.js';
import { reportSettings } from './report-settings.js';

export function logReportFlow(step, data) {
  if (!reportSettings().debug) return;
  if (data === undefined) console.log(`[Report/Save] ${step}`);
  else console.log(`[Report/Save] ${step}`, data);
}

/** Sends a labelled text to the terminal; a failed command has shown its dialog and is ignored. */
export async function logToTerminal(label, text) {
  if (!reportSettings().debug) return;
  const body = text === null || text === undefined ? '' : String(text);
  console.log(`[Terminal/${label}]`, body);
  try {
    await safeInvoke('log_to_terminal', { label: String(label), text: body });
  } catch {
    // The wrapper has shown "Command failed"; the flow goes on.
  }
}
