// The service's settings, read once from the environment. Pure: env in, settings or problems out.
import { DEFAULT_PAGE_SETTINGS } from '../src/core/settings.js';

export const DEFAULT_ALLOWED_ORIGINS = Object.freeze(['orvane://app']);
export const DEFAULT_RESET_LINK = 'orvane://app/#/reset-password';
export const BODY_LIMIT_BYTES = 64 * 1024;

// name → [default, smallest allowed]
const NUMBERS = {
  PORT: [8787, 0],
  RESET_TOKEN_TTL_MS: [60 * 60 * 1000, 1],
  RESET_MAIL_INTERVAL_MS: [60 * 1000, 0],
  OPENAI_REQUEST_TIMEOUT_MS: [600_000, 1],
  CHAT_BODY_LIMIT_BYTES: [4 * 1024 * 1024, BODY_LIMIT_BYTES],
  CHAT_MAX_TOKENS: [16384, 1],
  REQUEST_BODY_TIMEOUT_MS: [30_000, 1],
  LOGIN_FREE_FAILURES: [3, 0],
  LOGIN_DELAY_BASE_MS: [250, 0],
  LOGIN_DELAY_MAX_MS: [8000, 0],
  LOGIN_DEVICE_TTL_MS: [90 * 24 * 60 * 60 * 1000, 1],
  LOGIN_DEVICES_PER_ADDRESS: [10, 1],
  // 0: one password worker per CPU the process may use.
  PASSWORD_WORKERS: [0, 0],
  PASSWORD_QUEUE_LIMIT: [256, 1],
  TRUSTED_PROXY_HOPS: [0, 0],
  SOURCE_LIMIT_PER_MINUTE: [200, 1],
  SOURCE_LIMIT_BURST: [100, 1],
};

const text = (v) => (typeof v === 'string' ? v.trim() : '');

/** env → { settings, problems: [text] }; a problem names the setting and what is wrong. */
export function readSettings(env = process.env) {
  const problems = [];
  const number = (name) => {
    const [fallback, min] = NUMBERS[name];
    const raw = text(env[name]);
    if (raw === '') return fallback;
    const n = Number(raw);
    if (!Number.isSafeInteger(n) || n < min) {
      problems.push(`${name} must be a whole number of at least ${min} (got "${raw}")`);
      return fallback;
    }
    return n;
  };
  const origins = text(env.ALLOWED_ORIGINS).split(',').map((o) => o.trim()).filter(Boolean);
  const openaiBaseUrl = (text(env.OPENAI_BASE_URL) || 'https://api.openai.com').replace(/\/+$/, '');
  if (!/^https?:\/\/[^/]/i.test(openaiBaseUrl)) problems.push(`OPENAI_BASE_URL must be an http(s) address (got "${openaiBaseUrl}")`);
  const smtpUrl = text(env.SMTP_URL);
  if (smtpUrl && !/^smtps?:\/\//i.test(smtpUrl)) problems.push('SMTP_URL must begin with smtp:// or smtps://');

  const settings = {
    port: number('PORT'),
    host: text(env.HOST) || '127.0.0.1',
    projectId: text(env.GOOGLE_CLOUD_PROJECT) || text(env.FIREBASE_PROJECT_ID) || text(env.GCLOUD_PROJECT),
    allowedOrigins: origins.length ? origins : [...DEFAULT_ALLOWED_ORIGINS],
    mailDir: text(env.MAIL_DIR),
    smtpUrl,
    mailFrom: text(env.MAIL_FROM) || 'Orvane AI <no-reply@orvane.invalid>',
    resetLink: text(env.RESET_LINK_URL) || DEFAULT_RESET_LINK,
    resetTokenTtlMs: number('RESET_TOKEN_TTL_MS'),
    resetMailIntervalMs: number('RESET_MAIL_INTERVAL_MS'),
    openaiBaseUrl,
    openaiTimeoutMs: number('OPENAI_REQUEST_TIMEOUT_MS'),
    bodyLimitBytes: BODY_LIMIT_BYTES,
    chatBodyLimitBytes: number('CHAT_BODY_LIMIT_BYTES'),
    // The model every report request asks for (a clinic's `openaiModel` secret overrides it).
    reportModel: text(env.OPENAI_REPORT_MODEL) || DEFAULT_PAGE_SETTINGS.OPENAI_REPORT_MODEL,
    chatMaxTokens: number('CHAT_MAX_TOKENS'),
    bodyTimeoutMs: number('REQUEST_BODY_TIMEOUT_MS'),
    loginThrottle: {
      freeFailures: number('LOGIN_FREE_FAILURES'),
      baseDelayMs: number('LOGIN_DELAY_BASE_MS'),
      maxDelayMs: number('LOGIN_DELAY_MAX_MS'),
    },
    // The computers an address signed in on, each with its own lane of the throttle.
    loginDevices: { ttlMs: number('LOGIN_DEVICE_TTL_MS'), perAddress: number('LOGIN_DEVICES_PER_ADDRESS') },
    passwordPool: { size: number('PASSWORD_WORKERS'), queueLimit: number('PASSWORD_QUEUE_LIMIT') },
    // Proxies in front that each append to X-Forwarded-For (1 on Cloud Run and Cloud Functions).
    trustedProxyHops: number('TRUSTED_PROXY_HOPS'),
    sourceLimit: { perMinute: number('SOURCE_LIMIT_PER_MINUTE'), burst: number('SOURCE_LIMIT_BURST') },
  };
  return { settings, problems };
}
