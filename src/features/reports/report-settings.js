// Settings of report generation, read from the page settings with their defaults.
import { DEFAULT_PAGE_SETTINGS, getPageSetting, positiveMs } from '../../core/settings.js';
import { clinicAccessUrl } from '../../core/session/clinic-access.js';

export const DEFAULT_REPORT_MODEL = DEFAULT_PAGE_SETTINGS.OPENAI_REPORT_MODEL;
const DEFAULT_OPENAI_BASE_URL = DEFAULT_PAGE_SETTINGS.OPENAI_BASE_URL;
// A request that never answers must not hold the Save button for ever.
const DEFAULT_OPENAI_TIMEOUT_MS = Number(DEFAULT_PAGE_SETTINGS.OPENAI_REQUEST_TIMEOUT_MS);

const OFF = new Set(['off', 'false', '0', 'no']);

/** Whether a flag setting's text switches it off ('' keeps the default, on). */
export function flagIsOn(text) {
  return !OFF.has(String(text ?? '').trim().toLowerCase());
}

/** The chat-completions address under a base address ("…/v1/chat/completions"). */
export function chatCompletionsUrl(base) {
  const b = String(base ?? '').trim().replace(/\/+$/, '') || DEFAULT_OPENAI_BASE_URL;
  return `${b}/v1/chat/completions`;
}

// In the secured mode the request carries the user's ID token, which belongs to the clinic access
// service and no one else: unless another address was set on purpose, it goes there.
function chatBaseUrl() {
  const given = String(getPageSetting('OPENAI_BASE_URL') || '').trim().replace(/\/+$/, '');
  const secured = clinicAccessUrl();
  return secured && (!given || given === DEFAULT_OPENAI_BASE_URL) ? secured : given;
}

export function reportSettings() {
  return {
    endpoint: chatCompletionsUrl(chatBaseUrl()),
    model: String(getPageSetting('OPENAI_REPORT_MODEL') || '').trim() || DEFAULT_REPORT_MODEL,
    timeoutMs: positiveMs(getPageSetting('OPENAI_REQUEST_TIMEOUT_MS'), DEFAULT_OPENAI_TIMEOUT_MS),
    billingUrl: getPageSetting('OPENAI_BILLING_URL'),
    playgroundUrl: getPageSetting('OPENAI_PLAYGROUND_URL'),
    debug: flagIsOn(getPageSetting('REPORT_FLOW_DEBUG')),
  };
}
