#!/usr/bin/env node
// The clinic access service as a plain HTTP server: locally, in tests and the demo, and on
// Cloud Run (HOST=0.0.0.0, PORT from the platform). PORT=0 takes a free port. Prints
// `listening on http://<host>:<port>` once it accepts requests.
import { createServer } from 'node:http';
import { createHandler } from './handler.mjs';
import { readSettings } from './settings.mjs';

const { settings, problems } = readSettings(process.env);
if (problems.length) {
  for (const p of problems) console.error(`clinic access service: ${p}`);
  process.exit(2);
}
if (!settings.mailDir && !settings.smtpUrl) {
  console.error('clinic access service: neither MAIL_DIR nor SMTP_URL is set; reset e-mails cannot be sent');
}

const server = createServer(createHandler({ env: process.env }));
// Answers of the AI pass-through may take minutes; the socket stays open that long.
server.requestTimeout = 0;
server.on('error', (err) => {
  console.error(`clinic access service: ${err.message}`);
  process.exit(1);
});
server.listen(settings.port, settings.host, () => {
  const { port } = server.address();
  const host = settings.host.includes(':') ? `[${settings.host}]` : settings.host;
  console.log(`listening on http://${host}:${port}`);
});

const stop = () => {
  server.close(() => process.exit(0));
  server.closeIdleConnections();
  // Requests still running get a moment to end.
  setTimeout(() => process.exit(0), 5000).unref();
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
