// The reset e-mail: built here as one plain-text message, then either written as an .eml file
// into MAIL_DIR (demo and tests: a person or a test opens it) or sent through SMTP_URL.
// The message is built by hand so that the link stays on one line, unencoded, in both cases.
import { randomBytes } from 'node:crypto';
import { chmodSync, mkdirSync, renameSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import nodemailer from 'nodemailer';

// Stored e-mails are data from outside: no line breaks, spaces or brackets may reach a header.
export function isPlainAddress(email) {
  return typeof email === 'string' && email.length <= 254 && /^[^\s@<>()[\]\\,;:"]+@[^\s@<>()[\]\\,;:"]+$/u.test(email);
}

/** The bare address of a From setting such as `Orvane AI <no-reply@example.com>`. */
export function bareAddress(from) {
  const m = /<([^<>]+)>\s*$/.exec(from);
  return (m ? m[1] : from).trim();
}

/** The link of a reset e-mail. */
export function resetLinkFor(base, email, token) {
  return `${base}?email=${encodeURIComponent(email)}&token=${encodeURIComponent(token)}`;
}

export function resetMailText({ email, link, ttlMs }) {
  const minutes = Math.max(1, Math.round(ttlMs / 60000));
  return [
    'Hello,',
    '',
    `someone asked to reset the Orvane AI password of ${email}.`,
    'Open this link on the computer where Orvane AI is installed to choose a new password:',
    '',
    link,
    '',
    `The link works once and expires in ${minutes} minute${minutes === 1 ? '' : 's'}.`,
    'If you did not ask for this, ignore this e-mail: your password stays as it is.',
  ].join('\r\n');
}

/** A whole RFC 5322 message with CRLF line ends. */
export function buildMessage({ from, to, subject, text, date = new Date(), id = randomBytes(12).toString('hex') }) {
  const domain = bareAddress(from).split('@')[1] || 'localhost';
  const eightBit = /[^\x00-\x7f]/.test(text);
  return [
    `From: ${from}`,
    `To: ${to}`,
    `Subject: ${subject}`,
    `Date: ${date.toUTCString().replace('GMT', '+0000')}`,
    `Message-ID: <${id}@${domain}>`,
    'MIME-Version: 1.0',
    'Content-Type: text/plain; charset=utf-8',
    `Content-Transfer-Encoding: ${eightBit ? '8bit' : '7bit'}`,
    '',
    text,
    '',
  ].join('\r\n');
}

// Files only the service's user can read: they hold a working reset link.
function writeMailFile(dir, raw) {
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  try { chmodSync(dir, 0o700); } catch { /* not ours to change; the file itself is private */ }
  const name = `${Date.now()}-${randomBytes(6).toString('hex')}`;
  const partial = join(dir, `.${name}.part`);
  writeFileSync(partial, raw, { mode: 0o600, flag: 'wx' });
  // Readers see a whole file or none.
  renameSync(partial, join(dir, `${name}.eml`));
  return join(dir, `${name}.eml`);
}

/**
 * settings: { mailDir, smtpUrl, mailFrom } → { send({ to, subject, text }) → where it went }.
 * With neither a folder nor SMTP, sending fails (the caller logs it).
 */
export function createMailer({ mailDir, smtpUrl, mailFrom }) {
  let transport = null;
  return {
    async send({ to, subject, text }) {
      const raw = buildMessage({ from: mailFrom, to, subject, text });
      if (mailDir) return writeMailFile(mailDir, raw);
      if (!smtpUrl) throw new Error('no mail transport is configured (set MAIL_DIR or SMTP_URL)');
      transport ??= nodemailer.createTransport({
        url: smtpUrl, connectionTimeout: 30_000, greetingTimeout: 30_000, socketTimeout: 60_000,
      });
      await transport.sendMail({ envelope: { from: bareAddress(mailFrom), to: [to] }, raw });
      return 'smtp';
    },
  };
}
