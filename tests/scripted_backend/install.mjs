// Puts the scripted speech backend where the shell looks for the backend program: a file named
// `python_backend` (mode 0755) beside the shell's executable (the side-by-side copy) or in
// <app data dir>/python_backend/ (the installed copy). The program's scenario is chosen by the
// environment variable ORVANE_SCRIPTED_SCENARIO of the process that starts the shell.
//
//   import { placeScriptedBackend } from '../scripted_backend/install.mjs';
//   const { programPath, scenarioPath, env } = await placeScriptedBackend(dir, { scenario, outputDir });
//   spawn(shell, [], { env: { ...process.env, ...env } });
import { chmod, copyFile, mkdir, writeFile } from 'node:fs/promises';
import { execFile } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

export const scriptedBackendSource = fileURLToPath(new URL('./python_backend.js', import.meta.url));

/**
 * Copies the scripted backend into `dir` as `python_backend` (mode 0755).
 * With `scenario` (an object), also writes it to `dir/scripted-scenario.json` (or `scenarioPath`).
 * Returns the program's path, the scenario file's path (or null) and the environment variables
 * (ORVANE_SCRIPTED_SCENARIO, ORVANE_SCRIPTED_OUTPUT_DIR) to give the shell's process.
 */
export async function placeScriptedBackend(dir, { scenario, scenarioPath, outputDir } = {}) {
  await mkdir(dir, { recursive: true });
  const programPath = path.join(dir, 'python_backend');
  await copyFile(scriptedBackendSource, programPath);
  await chmod(programPath, 0o755);
  const env = {};
  let written = null;
  if (scenario) {
    written = scenarioPath ?? path.join(dir, 'scripted-scenario.json');
    await writeScenario(written, scenario);
    env.ORVANE_SCRIPTED_SCENARIO = written;
  }
  if (outputDir) {
    await mkdir(outputDir, { recursive: true });
    env.ORVANE_SCRIPTED_OUTPUT_DIR = outputDir;
  }
  return { programPath, scenarioPath: written, env };
}

/** Writes a scenario object as the JSON file the scripted backend reads. */
export async function writeScenario(file, scenario) {
  await mkdir(path.dirname(file), { recursive: true });
  await writeFile(file, JSON.stringify(scenario, null, 2) + '\n');
  return file;
}

/** The scenario the scripted backend follows when ORVANE_SCRIPTED_SCENARIO is unset. */
export async function defaultScenario() {
  const { stdout } = await promisify(execFile)(process.execPath, [scriptedBackendSource, '--print-default-scenario']);
  return JSON.parse(stdout);
}

/**
 * The default scenario, with its stop step answering one fixed transcription_done instead of
 * transcribing, so the panes get exactly these texts; with `segments`, the message carries them.
 */
export async function scenarioTranscribing(original, medical, { segments } = {}) {
  const s = await defaultScenario();
  const stop = s.on.toggle_recording[1];
  const at = stop.findIndex((step) => 'transcribe' in step);
  if (at < 0) throw new Error('the default stop step no longer transcribes');
  stop[at] = { stdout: { type: 'transcription_done', original, medical, ...(segments ? { segments } : {}) } };
  return s;
}
