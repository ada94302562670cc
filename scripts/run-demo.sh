#!/usr/bin/env bash
# Runs the application against a local demo: a Firestore emulator on loopback with one
# provisioned clinic and its admin. Called by `make run` after `make build`.
# Everything it writes stays under .demo/ (gitignored); the emulator keeps its data in memory,
# so every run starts with a fresh clinic and a fresh admin password.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"

APP="${ORVANE_DEMO_APP:-$ROOT/build/bin/orvane-ai}" # override only for trying this script without a build
PROJECT_ID="demo-orvane-ai"                          # "demo-" projects never reach a real cloud project
DEMO_DIR="$ROOT/.demo"
CONFIG_FILE="$DEMO_DIR/orvane-config.json"
ADMIN_EMAIL="admin@demo-clinic.example"

if [ ! -x "$APP" ]; then
  echo "run-demo: $APP not found; run 'make build' first" >&2
  exit 1
fi
for tool in gcloud node setsid; do
  command -v "$tool" >/dev/null 2>&1 || { echo "run-demo: '$tool' is required (scripts/setup.sh installs what it can)" >&2; exit 1; }
done

mkdir -p "$DEMO_DIR/data"

PORT="$(node -e "const s=require('net').createServer();s.listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")"
EMULATOR_HOST="127.0.0.1:$PORT"

# The emulator runs in a process group of its own: the Java process outlives the gcloud
# wrapper, so stopping means signalling the whole group.
setsid gcloud emulators firestore start --host-port="$EMULATOR_HOST" --quiet >"$DEMO_DIR/emulator.log" 2>&1 &
EMULATOR_PGID=$!

stop_emulator() {
  if kill -0 -- "-$EMULATOR_PGID" 2>/dev/null; then
    echo "run-demo: stopping the Firestore emulator"
    kill -TERM -- "-$EMULATOR_PGID" 2>/dev/null || true
    for _ in $(seq 1 50); do
      kill -0 -- "-$EMULATOR_PGID" 2>/dev/null || return 0
      sleep 0.1
    done
    kill -KILL -- "-$EMULATOR_PGID" 2>/dev/null || true
  fi
}
# shellcheck source=demo-audio.sh
source "$ROOT/scripts/demo-audio.sh"
trap 'demo_audio_stop; stop_emulator' EXIT
trap 'exit 130' INT TERM

echo "run-demo: starting the Firestore emulator on $EMULATOR_HOST (log: .demo/emulator.log)"
node -e "
  const deadline = Date.now() + 90000;
  (async function wait() {
    for (;;) {
      try { if ((await fetch('http://$EMULATOR_HOST/')).ok) return; } catch {}
      if (Date.now() > deadline) { console.error('run-demo: the emulator did not start; see .demo/emulator.log'); process.exit(1); }
      await new Promise((r) => setTimeout(r, 250));
    }
  })();
"

echo "run-demo: provisioning the demo clinic"
# Three report formats for the Save button; the OpenAI key only when one is in the environment.
PROVISION_EXTRA=(--default-report-formats)
if [ -n "${OPENAI_API_KEY:-}" ]; then PROVISION_EXTRA+=(--openai-key-from-env); fi
# The admin password: ORVANE_ADMIN_PASSWORD when set (never on a command line), else a random
# one printed once below.
if [ -n "${ORVANE_ADMIN_PASSWORD:-}" ]; then PROVISION_EXTRA+=(--password-from-env); fi
FIRESTORE_EMULATOR_HOST="$EMULATOR_HOST" node scripts/provision-clinic.mjs \
  --project "$PROJECT_ID" --clinic-name "Demo Clinic" --admin-email "$ADMIN_EMAIL" --admin-name "Demo Admin" \
  "${PROVISION_EXTRA[@]}"
# OPENAI_BASE_URL and OPENAI_REPORT_MODEL from the environment point reports at another
# OpenAI-compatible server (llama.cpp server, vLLM, Ollama).
PAGE_SETTINGS="$(node -e '
  const p = {};
  for (const k of ["OPENAI_BASE_URL", "OPENAI_REPORT_MODEL"]) if ((process.env[k] || "").trim()) p[k] = process.env[k].trim();
  console.log(JSON.stringify(p));
')"

# The cloud client is pointed at the emulator; the page settings keep their defaults unless given.
cat >"$CONFIG_FILE" <<JSON
{
  "page": $PAGE_SETTINGS,
  "firebase": {
    "apiKey": "demo-api-key",
    "authDomain": "$PROJECT_ID.firebaseapp.com",
    "projectId": "$PROJECT_ID",
    "storageBucket": "$PROJECT_ID.appspot.com",
    "messagingSenderId": "0",
    "appId": "1:0:web:demo",
    "emulatorHost": "$EMULATOR_HOST"
  }
}
JSON

export ORVANE_CONFIG="$CONFIG_FILE"
export XDG_DATA_HOME="$DEMO_DIR/data"
if [ "$(id -u)" -eq 0 ]; then
  # Chromium (inside Qt WebEngine) refuses to start its sandbox as root; containers and CI
  # machines often run as root. The product never sets this itself.
  export QTWEBENGINE_DISABLE_SANDBOX=1
fi

# The reference speech backend is built beside the app. Earlier demos placed the scripted test
# backend where an installed copy goes, which would be started instead: take it away.
SCRIPTED_COPY="$XDG_DATA_HOME/com.brindlewick.app/python_backend"
if [ -e "$SCRIPTED_COPY/.scripted" ]; then
  rm -rf "$SCRIPTED_COPY"
fi
# Its settings (a speech-to-text engine) live in the demo's data folder; see backend/README.md.
if [ ! -e "$XDG_DATA_HOME/com.brindlewick.app/backend.json" ] && [ -z "${ORVANE_BACKEND_CONFIG:-}" ]; then
  if [ -r /usr/share/pocketsphinx/model/en-us/en-us.lm.bin ]; then
    echo "run-demo: recordings are transcribed by the built-in engine (PocketSphinx, US English, modest accuracy); set whisper.cpp or a service in $XDG_DATA_HOME/com.brindlewick.app/backend.json (backend/README.md)"
  else
    echo "run-demo: recordings are kept but not transcribed until an engine is set in $XDG_DATA_HOME/com.brindlewick.app/backend.json (backend/README.md)"
  fi
fi
demo_audio_start

if [ -n "${ORVANE_ADMIN_PASSWORD:-}" ]; then
  echo "run-demo: log in with $ADMIN_EMAIL and the password in ORVANE_ADMIN_PASSWORD"
else
  echo "run-demo: log in with $ADMIN_EMAIL and the password printed above"
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  command -v xvfb-run >/dev/null 2>&1 || { echo "run-demo: no display and no xvfb-run" >&2; exit 1; }
  echo "run-demo: no DISPLAY set; running under xvfb-run -a (a virtual display you cannot see)"
  xvfb-run -a "$APP"
else
  "$APP"
fi
