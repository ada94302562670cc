#!/usr/bin/env bash
# Runs the application against a local demo in the secured mode: the Firestore emulator enforcing
# firestore.rules, the Auth emulator, and the clinic access service (sign-in, password reset, team
# passwords, the AI pass-through), all on loopback, with one provisioned clinic and its admin.
#   scripts/run-demo.sh [--build]     (`make run` passes --build)
# --build first installs what is missing (scripts/setup.sh) and builds only what the demo runs: the
# app with its page and the speech backend, not the test programs.
# Everything it writes stays under .demo/ (gitignored; ORVANE_DEMO_DIR names another folder): each
# process's chatter goes to .demo/logs/<process>.log, and the terminal gets a few progress lines and,
# once the login window shows, one block saying how to sign in. The emulators keep their data in
# memory, so every run starts with a fresh clinic and a fresh admin password. Password-reset e-mails
# land in .demo/mail/ as .eml files; their link opens the app on the reset dialog.
# The speech backend is installed as on a clinic's machine: packed into its bundle, served on
# loopback and downloaded by the app at the first login, with its progress bar (paced over
# DEMO_BUNDLE_SECONDS, default 3, so it can be seen; 0 for full speed). DEMO_PREINSTALLED=1 skips
# that and starts the copy built beside the app. The page's internet probe asks the demo's own
# file server, so the badge tells whether the demo's world is reachable.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"

BUILD=0
case "${1:-}" in
  --build) BUILD=1 ;;
  "") ;;
  *) echo "run-demo: unknown argument '$1' (see the top of $0)" >&2; exit 2 ;;
esac
BUILD_DIR="${BUILD_DIR:-build}"
APP="${ORVANE_DEMO_APP:-$ROOT/$BUILD_DIR/bin/orvane-ai}" # override only for trying this script without a build
PROJECT_ID="demo-orvane-ai"                                # "demo-" projects never reach a real cloud project
DEMO_DIR="${ORVANE_DEMO_DIR:-$ROOT/.demo}"
LOG_DIR="$DEMO_DIR/logs"
CONFIG_FILE="$DEMO_DIR/orvane-config.json"
CLINIC_NAME="Demo Clinic"
ADMIN_EMAIL="admin@demo-clinic.example"

# A path as the user reads it: relative to the project when inside it.
shown() { local p="$1"; [[ "$p" == "$ROOT/"* ]] && p="${p#"$ROOT/"}"; printf '%s' "$p"; }
fail() { echo "run-demo: $*" >&2; exit 1; }
log_of() { printf '%s/%s.log' "$LOG_DIR" "$1"; }

mkdir -p "$DEMO_DIR/data" "$LOG_DIR"
# The logs hold what the demo's users typed and recorded (the report flow's prompts among them).
chmod 700 "$LOG_DIR"
rm -f "$LOG_DIR"/*.log

# A step whose output matters only when it fails: then its last lines and its log are shown.
#   quiet_step NAME WHAT COMMAND…
quiet_step() {
  local name="$1" what="$2"
  shift 2
  if ! "$@" >"$(log_of "$name")" 2>&1; then
    tail -n 15 "$(log_of "$name")" >&2
    fail "$what failed; its whole output is in $(shown "$(log_of "$name")")"
  fi
}

if ((BUILD)); then
  echo "Checking what the demo needs…"
  quiet_step setup "the check of what the demo needs (scripts/setup.sh)" bash "$ROOT/scripts/setup.sh"
  echo "Building the app and the speech backend…"
  build_demo() {
    [ -f "$BUILD_DIR/CMakeCache.txt" ] || cmake -S . -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo
    cmake --build "$BUILD_DIR" -j"${JOBS:-$(nproc)}" --target orvane-ai python_backend
  }
  quiet_step build "the build" build_demo
fi

if [ ! -x "$APP" ]; then
  fail "$APP not found; run 'make build' first"
fi
for tool in gcloud node setsid; do
  command -v "$tool" >/dev/null 2>&1 || fail "'$tool' is required (scripts/setup.sh installs what it can)"
done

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
  # The terminal (or a pipe's reader) may be gone already: a failed write must not end the stop.
  trap '' PIPE
  echo "Stopping the demo…" 2>/dev/null || true
  # The app first: it may still be talking to the others.
  local i
  for ((i = ${#GROUPS_STARTED[@]} - 1; i >= 0; i--)); do stop_group "${GROUPS_STARTED[i]}"; done
}
# shellcheck source=demo-audio.sh
source "$ROOT/scripts/demo-audio.sh"
# shellcheck source=demo-whisper.sh
source "$ROOT/scripts/demo-whisper.sh"
trap 'stop_servers; demo_audio_stop' EXIT
trap 'exit 130' INT TERM HUP

# name, command… → starts the command in a process group of its own, its output in the name's log;
# STARTED_PID is its process (and group) id.
start_logged() {
  local name="$1"
  shift
  setsid "$@" >"$(log_of "$name")" 2>&1 &
  STARTED_PID=$!
  GROUPS_STARTED+=("$STARTED_PID")
}

# url, what, log, pid [any [seconds]] → waits until GET url answers with success, or with anything
# given "any" (the service has no GET route) — 90 s at most unless told; fails at once when the
# process has ended.
wait_for() {
  local status=0 seconds="${6:-90}"
  node -e '
    const [url, pid, any, seconds] = process.argv.slice(1);
    const deadline = Date.now() + Number(seconds) * 1000;
    const alive = () => { try { process.kill(Number(pid), 0); return true; } catch { return false; } };
    (async function wait() {
      for (;;) {
        try { const res = await fetch(url); if (res.ok || any === "any") return; } catch {}
        if (!alive()) process.exit(3);
        if (Date.now() > deadline) process.exit(1);
        await new Promise((r) => setTimeout(r, 250));
      }
    })();
  ' "$1" "$4" "${5:-}" "$seconds" || status=$?
  case "$status" in
    0) return 0 ;;
    3) fail "$2 stopped at start; see $(shown "$3")" ;;
    *) fail "$2 did not answer within $seconds s; see $(shown "$3")" ;;
  esac
}

# name, output file, command… → runs a step that ends in the background, in a process group of its
# own, its standard output in the file and its chatter in the name's log; JOB_PID is its process.
start_job() {
  local name="$1" out="$2"
  shift 2
  setsid "$@" >"$out" 2>"$(log_of "$name")" &
  JOB_PID=$!
  GROUPS_STARTED+=("$JOB_PID")
}
# pid, what, name → waits for a step started with start_job; fails naming its log.
finish_job() {
  wait "$1" || fail "$2 failed; see $(shown "$(log_of "$3")")"
}

# what, log, pid → the address a server prints on its first line once it listens.
listening_address() {
  local url
  for _ in $(seq 1 600); do
    url="$(head -n 1 "$2" 2>/dev/null)"
    if [[ "$url" == http://127.0.0.1:* ]]; then
      printf '%s' "$url"
      return 0
    fi
    kill -0 "$3" 2>/dev/null || fail "$1 stopped at start; see $(shown "$2")"
    sleep 0.1
  done
  fail "$1 did not start within 60 s; see $(shown "$2")"
}

# What takes a while and needs nothing else starts at once: the emulators, the report writer, the
# packing of the backend bundle and the Whisper model's check; each is waited for where it is used.
echo "Starting the emulators, the report writer and the clinic access service…"
start_logged firestore-emulator gcloud emulators firestore start --host-port="$EMULATOR_HOST" --rules="$ROOT/firestore.rules" --quiet
EMULATOR_PID=$STARTED_PID

mkdir -p "$DEMO_DIR/auth"
node -e '
  const [auth, hub, logging] = process.argv.slice(1).map(Number);
  console.log(JSON.stringify({ emulators: {
    auth: { host: "127.0.0.1", port: auth }, hub: { host: "127.0.0.1", port: hub },
    logging: { host: "127.0.0.1", port: logging }, ui: { enabled: false } } }));
' "${AUTH_HOST#*:}" "$(free_port)" "$(free_port)" >"$DEMO_DIR/auth/firebase.json"
# In its own folder, where the CLI also writes its debug log.
CI=true start_logged auth-emulator sh -c 'cd "$1" && exec node "$2" emulators:start --only auth --project "$3" --config firebase.json' \
  sh "$DEMO_DIR/auth" "$ROOT/node_modules/firebase-tools/lib/bin/firebase.js" "$PROJECT_ID"
AUTH_PID=$STARTED_PID

# Reports: OpenAI with OPENAI_API_KEY; without one, the local writer on this machine
# (services/local-writer/), which the service's pass-through forwards to. The service still needs
# a key to pass on: a placeholder the writer ignores, stored as a real one would be. Its first run
# fetches and converts its model (about 3.3 GB for the default), which its log shows.
WRITER_URL=""
REPORT_MODEL="$(node -e "import('./src/core/settings.js').then((m) => console.log((process.env.OPENAI_REPORT_MODEL || '').trim() || m.DEFAULT_PAGE_SETTINGS.OPENAI_REPORT_MODEL))")"
if [ -z "${OPENAI_API_KEY:-}" ] && [ -z "${OPENAI_BASE_URL:-}" ]; then
  WRITER_PORT="$(free_port)"
  WRITER_URL="http://127.0.0.1:$WRITER_PORT"
  LOCAL_WRITER_PORT="$WRITER_PORT" LOCAL_WRITER_HOST=127.0.0.1 start_logged local-writer node "$ROOT/services/local-writer/server.mjs"
  WRITER_PID=$STARTED_PID
  export OPENAI_BASE_URL="$WRITER_URL"
  export OPENAI_API_KEY="sk-local-writer-placeholder"
elif [ -n "${OPENAI_BASE_URL:-}" ]; then
  REPORT_WRITER="$OPENAI_BASE_URL, model $REPORT_MODEL"
else
  REPORT_WRITER="OpenAI $REPORT_MODEL"
fi

BUNDLE_FILE=""
if [ "${DEMO_PREINSTALLED:-0}" != 1 ]; then
  # `make run` has just built the backend; only the packing is left, with the diarization models
  # (made once into ~/.cache/orvane; without them room recordings just get no speaker labels).
  BUNDLE_FILE="$DEMO_DIR/bundle/python_backend-linux.zip"
  start_job backend-bundle /dev/null bash -c 'bash "$1/backend/models/diarization-models.sh" >/dev/null;
    exec bash "$1/scripts/backend-bundle.sh" --no-build --output "$2" linux' bash "$ROOT" "$BUNDLE_FILE"
  BUNDLE_JOB=$JOB_PID
fi
demo_whisper_prepare "$DEMO_DIR/data/com.brindlewick.app"

wait_for "http://$EMULATOR_HOST/" "the Firestore emulator" "$(log_of firestore-emulator)" "$EMULATOR_PID"
wait_for "http://$AUTH_HOST/" "the Auth emulator" "$(log_of auth-emulator)" "$AUTH_PID"

# Three report formats for the Save button; the OpenAI key (or the local writer's placeholder).
PROVISION_EXTRA=(--default-report-formats)
if [ -n "${OPENAI_API_KEY:-}" ]; then PROVISION_EXTRA+=(--openai-key-from-env); fi
# The admin password: ORVANE_ADMIN_PASSWORD when set (never on a command line), else a random
# one, shown below; it is kept in this script's memory only, never in a file.
if [ -n "${ORVANE_ADMIN_PASSWORD:-}" ]; then PROVISION_EXTRA+=(--password-from-env); fi
# --secured: the credential and the key go where only the clinic access service reads them.
if ! CLINIC="$(FIRESTORE_EMULATOR_HOST="$EMULATOR_HOST" node scripts/provision-clinic.mjs --secured --json \
  --project "$PROJECT_ID" --clinic-name "$CLINIC_NAME" --admin-email "$ADMIN_EMAIL" --admin-name "Demo Admin" \
  "${PROVISION_EXTRA[@]}" 2>"$(log_of provision-clinic)")"; then
  fail "the demo clinic could not be provisioned; see $(shown "$(log_of provision-clinic)")"
fi
# Read through a pipe: the password never goes on a command line, where `ps` would show it.
{ read -r CLINIC_ID; read -r ADMIN_PASSWORD; } < <(printf '%s' "$CLINIC" | node -e '
  let text = "";
  process.stdin.on("data", (d) => { text += d; }).on("end", () => {
    const { clinicId, password = "" } = JSON.parse(text.trim().split("\n").pop());
    console.log(`${clinicId}\n${password}`);
  });
')
CLINIC=""
if [ -n "${ORVANE_ADMIN_PASSWORD:-}" ]; then
  SIGN_IN="$ADMIN_EMAIL / the password in ORVANE_ADMIN_PASSWORD"
else
  SIGN_IN="$ADMIN_EMAIL / $ADMIN_PASSWORD"
fi
ADMIN_PASSWORD=""

# The clinic access service. OPENAI_BASE_URL from the environment points its pass-through at
# another OpenAI-compatible server (llama.cpp server, vLLM, Ollama); the page's reports go
# through the service either way.
PORT="$SERVICE_PORT" HOST=127.0.0.1 GOOGLE_CLOUD_PROJECT="$PROJECT_ID" \
  FIRESTORE_EMULATOR_HOST="$EMULATOR_HOST" FIREBASE_AUTH_EMULATOR_HOST="$AUTH_HOST" \
  MAIL_DIR="$MAIL_DIR" ALLOWED_ORIGINS="orvane://app" METADATA_SERVER_DETECTION=none \
  start_logged clinic-access-service node "$ROOT/services/server.mjs"
wait_for "$SERVICE_URL/" "the clinic access service" "$(log_of clinic-access-service)" "$STARTED_PID" any

if [ -n "$WRITER_URL" ]; then
  wait_for "$WRITER_URL/v1/models" "the local writer" "$(log_of local-writer)" "$WRITER_PID" "" 3600
  # The model the writer names in its answers, as the page stores it with a report.
  WRITER_MODEL="$(node -e 'fetch(process.argv[1]).then((r) => r.json()).then((b) => console.log(b.data?.[0]?.id ?? "its model"))' "$WRITER_URL/v1/models")"
  REPORT_WRITER="local, ${WRITER_MODEL##*/}"
fi

# The demo's file server: the page's internet probe, and the backend bundle unless the copy
# beside the app is to run.
BUNDLE_SHA256=""
if [ -n "$BUNDLE_FILE" ]; then
  finish_job "$BUNDLE_JOB" "packing the backend bundle" backend-bundle
  read -r BUNDLE_SHA256 _ <"$BUNDLE_FILE.sha256"
fi
start_logged demo-file-server node "$ROOT/scripts/lib/demo-file-server.mjs" ${BUNDLE_FILE:+"$BUNDLE_FILE" "${DEMO_BUNDLE_SECONDS:-3}"}
FILE_SERVER_LOG="$(log_of demo-file-server)"
FILE_SERVER_URL="$(listening_address "the demo's file server" "$FILE_SERVER_LOG" "$STARTED_PID")"
PROBE_URL="$FILE_SERVER_URL/generate_204"
BUNDLE_URL="${BUNDLE_FILE:+$FILE_SERVER_URL/python_backend-linux.zip}"

PAGE_SETTINGS="$(SERVICE_URL="$SERVICE_URL" BUNDLE_URL="$BUNDLE_URL" BUNDLE_SHA256="$BUNDLE_SHA256" WRITER_URL="$WRITER_URL" PROBE_URL="$PROBE_URL" node -e '
  // The page sends its AI requests to the clinic access service as well (its default when
  // CLINIC_ACCESS_URL is set).
  const p = { CLINIC_ACCESS_URL: process.env.SERVICE_URL, PASSWORD_RESET_SERVICE_URL: process.env.SERVICE_URL };
  // The demo works on loopback alone: the badge says whether that world answers.
  p.INTERNET_CHECK_URL = process.env.PROBE_URL;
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
demo_whisper_start
# Its settings (a speech-to-text engine) live in the demo's data folder; see backend/README.md.
BACKEND_SETTINGS="$XDG_DATA_HOME/com.brindlewick.app/backend.json"
if [ -n "$DEMO_WHISPER_MODEL" ]; then
  SPEECH="Whisper $DEMO_WHISPER_MODEL (on this computer; fetched from the demo's model mirror at the first login)"
elif [ -e "$BACKEND_SETTINGS" ] || [ -n "${ORVANE_BACKEND_CONFIG:-}" ]; then
  SPEECH="as set in $(shown "${ORVANE_BACKEND_CONFIG:-$BACKEND_SETTINGS}")"
elif [ -n "${ORVANE_STT_ENGINE:-}" ]; then
  SPEECH="$ORVANE_STT_ENGINE (ORVANE_STT_ENGINE)"
elif [ -r /usr/share/pocketsphinx/model/en-us/en-us.lm.bin ]; then
  SPEECH="PocketSphinx, US English (built in, modest accuracy; engines: backend/README.md)"
else
  SPEECH="none: recordings are kept but not transcribed until an engine is set in $(shown "$BACKEND_SETTINGS")"
fi
demo_audio_start

echo "Starting Orvane AI…"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  command -v xvfb-run >/dev/null 2>&1 || fail "no display and no xvfb-run"
  DISPLAY_NOTE="no DISPLAY set: the window is on a virtual display (xvfb-run) you cannot see"
  start_logged orvane-ai xvfb-run -a "$APP"
else
  DISPLAY_NOTE=""
  start_logged orvane-ai "$APP"
fi
APP_PID=$STARTED_PID

# The login window is up once its page has booted: its first internet probe reaches the demo's
# file server. Two minutes at most; an app that ends meanwhile is reported.
probe_seen() { grep -q " GET /generate_204" "$FILE_SERVER_LOG" 2>/dev/null; }
for _ in $(seq 1 1200); do
  probe_seen && break
  if ! kill -0 "$APP_PID" 2>/dev/null; then
    app_status=0
    wait "$APP_PID" || app_status=$?
    fail "Orvane AI stopped at start (exit status $app_status); see $(shown "$(log_of orvane-ai)")"
  fi
  sleep 0.1
done
probe_seen || fail "Orvane AI showed no login window within 2 minutes; see $(shown "$(log_of orvane-ai)")"

# printf, a builtin: the password goes to the terminal only, through no other program or file.
printf '\nOrvane AI demo is running\n'
printf '  %-15s%s\n' \
  "Clinic:" "$CLINIC_NAME ($CLINIC_ID; store emulator $EMULATOR_HOST)" \
  "Sign in:" "$SIGN_IN" \
  "Speech:" "$SPEECH" \
  "Report writer:" "$REPORT_WRITER" \
  "Recording:" "$DEMO_AUDIO_NOTE" \
  "Mail:" "$(shown "$MAIL_DIR")/ (password-reset e-mails as .eml; open a link with make open-link LINK='…')" \
  "Logs:" "$(shown "$LOG_DIR")/"
[ -z "$DISPLAY_NOTE" ] || printf '  %-15s%s\n' "Display:" "$DISPLAY_NOTE"
printf '  %-15s%s\n' "Stop:" "close the window or press Ctrl+C"
SIGN_IN=""

# The demo ends with the window; the trap stops the rest.
app_status=0
wait "$APP_PID" || app_status=$?
exit "$app_status"
