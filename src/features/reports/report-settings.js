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

const LOOPBACK_HOST = /^(localhost|127(\.\d{1,3}){3}|\[::1\])$/i;

/** Whether an address names this computer. */
export function isLoopbackUrl(url) {
  try {
    return LOOPBACK_HOST.test(new URL(String(url ?? '').trim()).hostname);
  } catch {
    return false;
  }
}

/**
 * Whether reports are streamed: OPENAI_STREAM when set; otherwise only for a writer on this
 * computer, named by the page's own OPENAI_BASE_URL (not the clinic access service it may reach
 * OpenAI through).
 */
export function streamsReports(streamSetting, baseUrlSetting) {
  const t = String(streamSetting ?? '').trim();
  return t ? flagIsOn(t) : isLoopbackUrl(baseUrlSetting);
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
    stream: streamsReports(getPageSetting('OPENAI_STREAM'), getPageSetting('OPENAI_BASE_URL')),
  };
}
