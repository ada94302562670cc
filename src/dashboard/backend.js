// The speech backend on the dashboard. Filled in by the dashboard work; main.js already
// subscribes the three handlers and login already waits for the start.

export async function ensureBackendStarted() {}

export function syncBackendUi() {}

export function handlePythonMessage(_event) {}

export function handleBackendInstallProgress(_event) {}

export function handlePythonTerminated(_event) {}
