#!/usr/bin/env node
// The local report writer: an OpenAI-compatible chat-completions server on this machine.
//   node services/local-writer/server.mjs [--prepare]
// Makes its model ready (downloading or converting it once into ~/.cache/orvane/models), loads
// it, then prints `listening on http://<host>:<port>`. Settings: see README.md beside this file.
// --prepare only makes the model ready (progress on the terminal) and ends.
// Exit status 2: a bad setting; 1: the model could not be had or loaded, or the port not opened.
import { createServer } from 'node:http';
import path from 'node:path';
import { createHandler } from './handler.mjs';
import { prepareModelFile } from './model-file.mjs';
import { readSettings } from './settings.mjs';
import { loadWriterEngine } from './writer-engine.mjs';

const say = (text) => console.error(`local-writer: ${text}`);

const { settings, problems } = readSettings(process.env);
if (problems.length) {
  for (const p of problems) say(p);
  process.exit(2);
}

const file = await prepareModelFile(settings);
// Speculative decoding's draft model: the same tokenizer, converted the same way.
const draft = settings.tokenPredictor === 'draft'
  ? await prepareModelFile({ modelRef: settings.draftModelRef, quantization: settings.quantization })
  : null;
for (const got of [file, draft]) {
  if (got?.error) {
    say(got.error);
    process.exit(1);
  }
}
if (process.argv.includes('--prepare')) {
  say(`model ready: ${file.path}${draft ? `; draft model ready: ${draft.path}` : ''}`);
  process.exit(0);
}
const loaded = await loadWriterEngine({ ...settings, modelPath: file.path, draftModelPath: draft?.path });
if (loaded.error) {
  say(loaded.error);
  process.exit(1);
}
// Answers name the model they came from (the page stores that name with the report).
const modelId = settings.modelPath ? path.basename(settings.modelPath, '.gguf') : settings.modelRef;
say(`model ${modelId} loaded (context ${loaded.engine.contextSize} tokens, ${settings.threads} threads`
  + `${settings.tokenPredictor === 'none' ? '' : `, token prediction: ${settings.tokenPredictor}`})`);

const server = createServer(createHandler({ engine: loaded.engine, modelId, settings, log: say }));
server.requestTimeout = 0; // a report may take minutes; the writer's own time limit applies
server.on('error', (err) => {
  say(err.message);
  process.exit(1);
});
server.listen(settings.port, settings.host, () => {
  const { port } = server.address();
  const host = settings.host.includes(':') ? `[${settings.host}]` : settings.host;
  console.log(`listening on http://${host}:${port}`);
});

const stop = () => {
  server.close(() => process.exit(0));
  server.closeAllConnections();
  setTimeout(() => process.exit(0), 2000).unref();
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
