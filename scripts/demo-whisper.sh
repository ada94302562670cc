# Sourced by run-demo.sh: the demo gets its Whisper model the way a user's copy does, downloaded by
# the backend at start from a model hub. The published sherpa-onnx exports are not reachable from
# every machine, so the project's own export of base.en (made once into ~/.cache/orvane/models/whisper
# by backend/models/whisper-model.sh) is served on loopback by scripts/lib/model-hub-mirror.mjs,
# and the backend is told to fetch from there (ORVANE_WHISPER_HUB_URL, the environment's
# `whisper.hub_url`). The copy lands in the demo's data folder, <app data>/models/<repo>/<commit>/,
# so only the first run downloads. DEMO_WHISPER=0, a backend.json of one's own or ORVANE_STT_ENGINE
# leaves the backend's engine as it is; DEMO_MODEL_SECONDS (default 5) paces the download.
DEMO_WHISPER_REPO="orvane-demo/whisper-{size}"

# data-dir log → exports ORVANE_STT_ENGINE, ORVANE_WHISPER_HUB_URL and ORVANE_WHISPER_HUB_REPO
# for the app's backend; appends the mirror's process group to GROUPS_STARTED.
demo_whisper_start() {
  local data="$1" log="$2" folder url
  [ "${DEMO_WHISPER:-1}" != 0 ] || return 0
  if [ -e "$data/backend.json" ] || [ -n "${ORVANE_BACKEND_CONFIG:-}${ORVANE_STT_ENGINE:-}" ]; then return 0; fi
  echo "run-demo: preparing the Whisper model base.en (exported once into ~/.cache/orvane/models/whisper)"
  if ! folder="$("$ROOT/backend/models/whisper-model.sh" base.en)"; then
    echo "run-demo: the Whisper export failed; the backend uses its own engine choice" >&2
    return 0
  fi
  setsid node "$ROOT/scripts/lib/model-hub-mirror.mjs" "$folder" "${DEMO_WHISPER_REPO/\{size\}/base.en}" \
    "${DEMO_MODEL_SECONDS:-5}" >"$log" 2>&1 &
  GROUPS_STARTED+=($!)
  for _ in $(seq 1 600); do
    url="$(head -n 1 "$log" 2>/dev/null)"
    [[ "$url" == http://127.0.0.1:* ]] && break
    url=""
    sleep 0.1
  done
  if [ -z "$url" ]; then
    echo "run-demo: the model hub mirror did not start; see $log" >&2
    return 0
  fi
  echo "run-demo: serving the Whisper model on $url (log: ${log#"$ROOT/"}); the backend downloads it at the first login"
  export ORVANE_STT_ENGINE=whisper ORVANE_WHISPER_HUB_URL="$url" ORVANE_WHISPER_HUB_REPO="$DEMO_WHISPER_REPO"
}
