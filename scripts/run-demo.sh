#!/usr/bin/env bash
# Runs the application against a local demo in the secured mode: the Firestore emulator enforcing
# firestore.rules, the Auth emulator, and the clinic access service (sign-in, password reset, team
# passwords, the AI pass-through), all on loopback, with one provisioned clinic and its admin.
# Called by `make run` after `make build`.
# Everything it writes stays under .demo/ (gitignored); the emulators keep their data in memory,
# so every run starts with a fresh clinic and a fresh admin password. Password-reset e-mails
# land in .demo/mail/ as .eml files; their link opens the app on the reset dialog.
# The speech backend is installed as on a clinic's machine: packed into its bundle, served on
# loopback and downloaded by the app at the first login, with its progress bar (paced over
# DEMO_BUNDLE_SECONDS, default 3, so it can be seen; 0 for full speed). DEMO_PREINSTALLED=1 skips
# that and starts the copy built beside the app.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"

APP="${ORVANE_DEMO_APP:-$ROOT/build/bin/orvane-ai}" # override only for trying this script without a build
PROJECT_ID="demo-orvane-ai"                          # "demo-" projects never reach a real cloud project
DEMO_DIR="${ORVANE_DEMO_DIR:-$ROOT/.demo}"              # another folder keeps a scripted run (make screenshots) apart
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

free_port() { node -e "const s=require('net').createServer();s.listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})"; }
EMULATOR_HOST="127.0.0.1:$(free_port)"
AUTH_HOST="127.0.0.1:$(free_port)"
SERVICE_PORT="$(free_port)"
SERVICE_URL="http://127.0.0.1:$SERVICE_PORT"
MAIL_DIR="$DEMO_DIR/mail"
mkdir -p "$MAIL_DIR" && chmod 700 "$MAIL_DIR"

# Each server runs in a process group of its own: the launchers (gcloud, firebase) leave their
# Java or Node children running, so stopping means signalling the whole group.
GROUPS_STARTED=()
stop_group() {
  local pgid="$1"
  kill -0 -- "-$pgid" 2>/dev/null || return 0
  kill -TERM -- "-$pgid" 2>/dev/null || true
  for _ in $(seq 1 50); do
    kill -0 -- "-$pgid" 2>/dev/null || return 0
    sleep 0.1
  done
  kill -KILL -- "-$pgid" 2>/dev/null || true
}
stop_servers() {
  ((${#GROUPS_STARTED[@]})) || return 0
  echo "run-demo: stopping the emulators, the clinic access service and the local writer, if started"
  for pgid in "${GROUPS_STARTED[@]}"; do stop_group "$pgid"; done
}
# shellcheck source=demo-audio.sh
source "$ROOT/scripts/demo-audio.sh"
# shellcheck source=demo-whisper.sh
source "$ROOT/scripts/demo-whisper.sh"
trap 'demo_audio_stop; stop_servers' EXIT
trap 'exit 130' INT TERM

# url, what, log [any] → waits until GET url answers with success, or with anything given "any"
# (the service has no GET route) — 90 s at most.
wait_for() {
  node -e "
    const deadline = Date.now() + 90000;
    (async function wait() {
      for (;;) {
        try { const res = await fetch('$1'); if (res.ok || '${4:-}' === 'any') return; } catch {}
        if (Date.now() > deadline) { console.error('run-demo: $2 did not start; see $3'); process.exit(1); }
        await new Promise((r) => setTimeout(r, 250));
      }
    })();
  "
}

echo "run-demo: starting the Firestore emulator on $EMULATOR_HOST with firestore.rules (log: .demo/emulator.log)"
setsid gcloud emulators firestore start --host-port="$EMULATOR_HOST" --rules="$ROOT/firestore.rules" --quiet >"$DEMO_DIR/emulator.log" 2>&1 &
GROUPS_STARTED+=($!)

echo "run-demo: starting the Auth emulator on $AUTH_HOST (log: .demo/auth-emulator.log)"
mkdir -p "$DEMO_DIR/auth"
node -e '
  const [auth, hub, logging] = process.argv.slice(1).map(Number);
  console.log(JSON.stringify({ emulators: {
    auth: { host: "127.0.0.1", port: auth }, hub: { host: "127.0.0.1", port: hub },
    logging: { host: "127.0.0.1", port: logging }, ui: { enabled: false } } }));
' "${AUTH_HOST#*:}" "$(free_port)" "$(free_port)" >"$DEMO_DIR/auth/firebase.json"
# In its own folder, where the CLI also writes its debug log.
CI=true setsid sh -c 'cd "$1" && exec node "$2" emulators:start --only auth --project "$3" --config firebase.json' \
  sh "$DEMO_DIR/auth" "$ROOT/node_modules/firebase-tools/lib/bin/firebase.js" "$PROJECT_ID" >"$DEMO_DIR/auth-emulator.log" 2>&1 &
GROUPS_STARTED+=($!)

wait_for "http://$EMULATOR_HOST/" "the Firestore emulator" ".demo/emulator.log"
wait_for "http://$AUTH_HOST/" "the Auth emulator" ".demo/auth-emulator.log"

# Reports: OpenAI with OPENAI_API_KEY; without one, the local writer on this machine
# (services/local-writer/), which the service's pass-through forwards to. The service still needs
# a key to pass on: a placeholder the writer ignores, stored as a real one would be.
WRITER_URL=""
if [ -z "${OPENAI_API_KEY:-}" ] && [ -z "${OPENAI_BASE_URL:-}" ]; then
  echo "run-demo: no OPENAI_API_KEY: reports are written by the local writer (model: ${LOCAL_WRITER_MODEL:-its default}; fetched once into ~/.cache/orvane/models)"
  node "$ROOT/services/local-writer/server.mjs" --prepare
  WRITER_PORT="$(free_port)"
  WRITER_URL="http://127.0.0.1:$WRITER_PORT"
  echo "run-demo: starting the local writer on $WRITER_URL (log: .demo/local-writer.log)"
  LOCAL_WRITER_PORT="$WRITER_PORT" LOCAL_WRITER_HOST=127.0.0.1 \
    setsid node "$ROOT/services/local-writer/server.mjs" >"$DEMO_DIR/local-writer.log" 2>&1 &
  GROUPS_STARTED+=($!)
  wait_for "$WRITER_URL/v1/models" "the local writer" ".demo/local-writer.log"
  export OPENAI_BASE_URL="$WRITER_URL"
  export OPENAI_API_KEY="sk-local-writer-placeholder"
else
  echo "run-demo: reports are written by ${OPENAI_BASE_URL:-OpenAI (https://api.openai.com)}"
fi

echo "run-demo: provisioning the demo clinic"
# Three report formats for the Save button; the OpenAI key (or the local writer's placeholder).
PROVISION_EXTRA=(--default-report-formats)
if [ -n "${OPENAI_API_KEY:-}" ]; then PROVISION_EXTRA+=(--openai-key-from-env); fi
# The admin password: ORVANE_ADMIN_PASSWORD when set (never on a command line), else a random
# one printed once below.
if [ -n "${ORVANE_ADMIN_PASSWORD:-}" ]; then PROVISION_EXTRA+=(--password-from-env); fi
# --secured: the credential and the key go where only the clinic access service reads them.
FIRESTORE_EMULATOR_HOST="$EMULATOR_HOST" node scripts/provision-clinic.mjs --secured \
  --project "$PROJECT_ID" --clinic-name "Demo Clinic" --admin-email "$ADMIN_EMAIL" --admin-name "Demo Admin" \
  "${PROVISION_EXTRA[@]}"

# The clinic access service. OPENAI_BASE_URL from the environment points its pass-through at
# another OpenAI-compatible server (llama.cpp server, vLLM, Ollama); the page's reports go
# through the service either way.
echo "run-demo: starting the clinic access service on $SERVICE_URL (log: .demo/service.log; mail: .demo/mail/)"
PORT="$SERVICE_PORT" HOST=127.0.0.1 GOOGLE_CLOUD_PROJECT="$PROJECT_ID" \
  FIRESTORE_EMULATOR_HOST="$EMULATOR_HOST" FIREBASE_AUTH_EMULATOR_HOST="$AUTH_HOST" \
  MAIL_DIR="$MAIL_DIR" ALLOWED_ORIGINS="orvane://app" METADATA_SERVER_DETECTION=none \
  setsid node "$ROOT/services/server.mjs" >"$DEMO_DIR/service.log" 2>&1 &
GROUPS_STARTED+=($!)
wait_for "$SERVICE_URL/" "the clinic access service" ".demo/service.log" any

BUNDLE_URL=""
BUNDLE_SHA256=""
if [ "${DEMO_PREINSTALLED:-0}" != 1 ]; then
  # `make run` has just built the backend; only the packing is left.
  BUNDLE_LINE="$(bash "$ROOT/scripts/backend-bundle.sh" --no-build --output "$DEMO_DIR/bundle/python_backend-linux.zip" linux)"
  BUNDLE_SHA256="${BUNDLE_LINE%%  *}"
  BUNDLE_PORT="$(free_port)"
  BUNDLE_URL="http://127.0.0.1:$BUNDLE_PORT/python_backend-linux.zip"
  echo "run-demo: serving the backend bundle on $BUNDLE_URL (log: .demo/bundle-server.log; DEMO_PREINSTALLED=1 skips the install)"
  # Loopback only; the body goes out in slices over DEMO_BUNDLE_SECONDS so the bar moves visibly.
  BUNDLE_FILE="$DEMO_DIR/bundle/python_backend-linux.zip" BUNDLE_PORT="$BUNDLE_PORT" \
    BUNDLE_SECONDS="${DEMO_BUNDLE_SECONDS:-3}" setsid node -e '
    const http = require("http");
    const fs = require("fs");
    const body = fs.readFileSync(process.env.BUNDLE_FILE);
    const slices = 50;
    const pause = (Number(process.env.BUNDLE_SECONDS) || 0) * 1000 / slices;
    http.createServer(async (req, res) => {
      console.log(new Date().toISOString(), req.method, req.url);
      if (req.url !== "/python_backend-linux.zip") { res.statusCode = 404; res.end(); return; }
      res.writeHead(200, { "Content-Type": "application/zip", "Content-Length": body.length });
      const size = Math.ceil(body.length / slices);
      for (let at = 0; at < body.length && !res.destroyed; at += size) {
        res.write(body.subarray(at, at + size));
        if (pause > 0) await new Promise((r) => setTimeout(r, pause));
      }
      res.end();
    }).listen(Number(process.env.BUNDLE_PORT), "127.0.0.1");
  ' >"$DEMO_DIR/bundle-server.log" 2>&1 &
  GROUPS_STARTED+=($!)
  wait_for "http://127.0.0.1:$BUNDLE_PORT/" "the bundle server" ".demo/bundle-server.log" any
fi

PAGE_SETTINGS="$(SERVICE_URL="$SERVICE_URL" BUNDLE_URL="$BUNDLE_URL" BUNDLE_SHA256="$BUNDLE_SHA256" WRITER_URL="$WRITER_URL" node -e '
  // The page sends its AI requests to the clinic access service as well (its default when
  // CLINIC_ACCESS_URL is set).
  const p = { CLINIC_ACCESS_URL: process.env.SERVICE_URL, PASSWORD_RESET_SERVICE_URL: process.env.SERVICE_URL };
  // The first login installs the backend from here.
  if (process.env.BUNDLE_URL) {
    p.BACKEND_BUNDLE_URL = process.env.BUNDLE_URL;
    p.BACKEND_BUNDLE_SHA256 = process.env.BUNDLE_SHA256;
  }
  // The local writer streams the note into the Save flow as it is written; OpenAI traffic stays unstreamed.
  if (process.env.WRITER_URL) p.OPENAI_STREAM = "on";
  if ((process.env.OPENAI_REPORT_MODEL || "").trim()) p.OPENAI_REPORT_MODEL = process.env.OPENAI_REPORT_MODEL.trim();
  console.log(JSON.stringify(p));
')"

# The cloud client is pointed at the emulators; the other page settings keep their defaults.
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
    "emulatorHost": "$EMULATOR_HOST",
    "authEmulatorHost": "$AUTH_HOST"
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

# An installed copy is started in preference to the one beside the app, and is never installed
# over: take away the one of an earlier run (or an earlier demo's scripted test backend), so the
# bundle just packed is installed, or, with DEMO_PREINSTALLED=1, the copy beside the app runs.
rm -rf "$XDG_DATA_HOME/com.brindlewick.app/python_backend"
# The Whisper model base, downloaded by the backend at the first login from a loopback mirror.
demo_whisper_start "$XDG_DATA_HOME/com.brindlewick.app" "$DEMO_DIR/model-hub.log"
# Its settings (a speech-to-text engine) live in the demo's data folder; see backend/README.md.
if [ ! -e "$XDG_DATA_HOME/com.brindlewick.app/backend.json" ] && [ -z "${ORVANE_BACKEND_CONFIG:-}${ORVANE_STT_ENGINE:-}" ]; then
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
