# Sourced by run-demo.sh: the demo gets its Whisper model the way a user's copy does, downloaded by
# the backend at start from a model hub. The published sherpa-onnx exports are not reachable from
# every machine, so the project's own export of base.en (made once into ~/.cache/orvane/models/whisper
# by backend/models/whisper-model.sh) is served on loopback by scripts/lib/model-hub-mirror.mjs,
# and the backend is told to fetch from there (ORVANE_WHISPER_HUB_URL, the environment's
# `whisper.hub_url`). The copy lands in the demo's data folder, <app data>/models/<repo>/<commit>/,
# so only the first run downloads. DEMO_WHISPER=0, a backend.json of one's own or ORVANE_STT_ENGINE
# leaves the backend's engine as it is; DEMO_MODEL_SECONDS (default 5) paces the download.
DEMO_WHISPER_REPO="orvane-demo/whisper-{size}"

# data-dir → starts the model's export (or check, once made) in the background when the demo's
# backend is to use Whisper; demo_whisper_start takes it from there.
DEMO_WHISPER_MODEL=""
DEMO_WHISPER_JOB=""
demo_whisper_prepare() {
  local data="$1"
  [ "${DEMO_WHISPER:-1}" != 0 ] || return 0
  if [ -e "$data/backend.json" ] || [ -n "${ORVANE_BACKEND_CONFIG:-}${ORVANE_STT_ENGINE:-}" ]; then return 0; fi
  DEMO_WHISPER_FOLDER_FILE="$LOG_DIR/.whisper-folder"
  start_job whisper-model "$DEMO_WHISPER_FOLDER_FILE" "$ROOT/backend/models/whisper-model.sh" base.en
  DEMO_WHISPER_JOB=$JOB_PID
}

# → once the export has ended, serves it on loopback and exports ORVANE_STT_ENGINE,
# ORVANE_WHISPER_HUB_URL and ORVANE_WHISPER_HUB_REPO for the app's backend; sets DEMO_WHISPER_MODEL
# (left empty when the backend keeps its own engine).
demo_whisper_start() {
  local folder url
  [ -n "$DEMO_WHISPER_JOB" ] || return 0
  if kill -0 "$DEMO_WHISPER_JOB" 2>/dev/null; then
    echo "Preparing the Whisper model base.en (exported once into ~/.cache/orvane/models/whisper)…"
  fi
  if ! wait "$DEMO_WHISPER_JOB"; then
    echo "run-demo: the Whisper export failed (see $(shown "$(log_of whisper-model)")); the backend uses its own engine choice" >&2
    return 0
  fi
  folder="$(tail -n 1 "$DEMO_WHISPER_FOLDER_FILE")"
  rm -f "$DEMO_WHISPER_FOLDER_FILE"
  start_logged model-hub-mirror node "$ROOT/scripts/lib/model-hub-mirror.mjs" "$folder" "${DEMO_WHISPER_REPO/\{size\}/base.en}" \
    "${DEMO_MODEL_SECONDS:-5}"
  url="$(listening_address "the model hub mirror" "$(log_of model-hub-mirror)" "$STARTED_PID")"
  export ORVANE_STT_ENGINE=whisper ORVANE_WHISPER_HUB_URL="$url" ORVANE_WHISPER_HUB_REPO="$DEMO_WHISPER_REPO"
  DEMO_WHISPER_MODEL=base.en
}
