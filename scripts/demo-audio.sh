# Sourced by run-demo.sh: makes sure the demo can record on any machine. When no audio server is
# reachable (a server, a container, CI), a private PulseAudio server with a virtual microphone and
# speakers is started for the demo; with DEMO_SPEECH=1, a scripted consultation plays whenever a
# recording runs, as on a call: the clinician into that microphone, the patient into the speakers
# (visit DEMO_VISIT of tests/data/consultations/, default 1, spoken once by
# tests/data/consultations/synthesise.sh). Where it cannot be made, recorded English speech
# (Debian's pocketsphinx-testdata) plays into the microphone instead. On a machine with its own
# audio server nothing of this happens. DEMO_AUDIO_NOTE says, for the demo's closing block, what
# recording goes through; problems go to standard error.
DEMO_SPEECH_FILES="/usr/share/pocketsphinx/test/data/librivox"
demo_pulse_pid=""
demo_pulse_dir=""
demo_speech_pid=""
DEMO_AUDIO_NOTE="nothing can be recorded"

# The sample sentences into the virtual microphone, one after another.
demo_play_sentences() {
  while read -r id; do
    paplay --device=orvane_test_mic_feed "$DEMO_SPEECH_FILES/$id.wav" || exit 0
    sleep 0.7
  done <"$DEMO_SPEECH_FILES/fileids"
}

# The consultation once: both speakers' tracks (of one length) started together keep their turns;
# then silence until the recording stops.
demo_play_consultation() {
  paplay --device=orvane_test_mic_feed "$DEMO_CONSULTATION_DIR/visit-$DEMO_VISIT.clinician.wav" &
  paplay --device=orvane_test_sink "$DEMO_CONSULTATION_DIR/visit-$DEMO_VISIT.patient.wav" &
  wait
  exec sleep infinity
}

# Plays speech (the function named by DEMO_SPEECH_PLAYER) for as long as something records from
# the virtual microphone.
demo_speech_feeder() {
  local mic player=""
  while :; do
    mic="$(pactl list short sources 2>/dev/null | awk '$2 == "orvane_test_mic" { print $1 }')"
    [ -n "$mic" ] || exit 0  # the server is gone
    if pactl list short source-outputs 2>/dev/null | awk -v m="$mic" '$2 == m { found = 1 } END { exit !found }'; then
      if [ -z "$player" ] || ! kill -0 "$player" 2>/dev/null; then
        (
          sleep 0.5  # the recorder's first moment
          "$DEMO_SPEECH_PLAYER"
        ) &
        player=$!
      fi
    elif [ -n "$player" ]; then
      # The recording stopped: so does the speech, and the next recording starts from the top.
      pkill -P "$player" 2>/dev/null || true
      kill "$player" 2>/dev/null || true
      wait "$player" 2>/dev/null || true
      player=""
    fi
    sleep 0.2
  done
}

# Starts the feeder with the given player function in a process group of its own.
demo_start_feeder() {
  DEMO_SPEECH_FILES="$DEMO_SPEECH_FILES" DEMO_CONSULTATION_DIR="${DEMO_CONSULTATION_DIR:-}" DEMO_VISIT="${DEMO_VISIT:-1}" \
    DEMO_SPEECH_PLAYER="$1" setsid bash -c "$(declare -f demo_speech_feeder demo_play_sentences demo_play_consultation)
    demo_speech_feeder" >/dev/null 2>&1 &
  demo_speech_pid=$!
}

# DEMO_SPEECH=1: the consultation when it can be made, else the sample sentences.
demo_speech_start() {
  local visit="${DEMO_VISIT:-1}"
  local script="$ROOT/tests/data/consultations/visit-$visit.script.txt"
  if [[ ! "$visit" =~ ^[0-9]+$ ]] || [ ! -f "$script" ]; then
    echo "run-demo: DEMO_VISIT=$visit names no consultation in tests/data/consultations/" >&2
  else
    echo "Speaking consultation $visit (the first time this downloads two voices)…"
    if DEMO_CONSULTATION_DIR="$(bash "$ROOT/tests/data/consultations/synthesise.sh" 2>"$(log_of speech)")"; then
      DEMO_VISIT="$visit"
      demo_start_feeder demo_play_consultation
      DEMO_AUDIO_NOTE="$DEMO_AUDIO_NOTE; while a recording runs, \"$(sed -n '1s/^# //p' "$script")\" plays: the clinician into the virtual microphone, the patient into the speakers"
      return 0
    fi
    echo "run-demo: the consultation could not be spoken (see $(shown "$(log_of speech)"))" >&2
  fi
  if [ -r "$DEMO_SPEECH_FILES/fileids" ]; then
    demo_start_feeder demo_play_sentences
    DEMO_AUDIO_NOTE="$DEMO_AUDIO_NOTE; while a recording runs, sample English speech plays into the virtual microphone"
  else
    echo "run-demo: DEMO_SPEECH=1 needs the sample speech of Debian's pocketsphinx-testdata (scripts/setup.sh installs it)" >&2
  fi
}

demo_audio_start() {
  if pactl info >/dev/null 2>&1; then
    DEMO_AUDIO_NOTE="through this machine's audio server"
    if [ "${DEMO_SPEECH:-}" = 1 ]; then
      DEMO_AUDIO_NOTE="$DEMO_AUDIO_NOTE (DEMO_SPEECH plays only into the demo's own virtual microphone; speak into yours)"
    fi
    return 0
  fi
  for tool in pulseaudio pactl paplay; do
    command -v "$tool" >/dev/null 2>&1 || { echo "run-demo: no audio server and no '$tool' (scripts/setup.sh installs it); nothing can be recorded" >&2; return 0; }
  done
  # A short folder: the server's socket path must stay under 108 bytes.
  demo_pulse_dir="$(mktemp -d /tmp/orvane-demo-pulse.XXXXXX)"
  setsid bash "$ROOT/backend/tests/start-private-pulse.sh" "$demo_pulse_dir" --quiet-mic >"$(log_of pulseaudio)" 2>&1 &
  demo_pulse_pid=$!
  for _ in $(seq 1 100); do
    [ -S "$demo_pulse_dir/native" ] && PULSE_SERVER="unix:$demo_pulse_dir/native" pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  if ! PULSE_SERVER="unix:$demo_pulse_dir/native" pactl info >/dev/null 2>&1; then
    echo "run-demo: no audio server was reachable, and a private one did not start (see $(shown "$(log_of pulseaudio)")); nothing can be recorded" >&2
    return 0
  fi
  export PULSE_SERVER="unix:$demo_pulse_dir/native"
  DEMO_AUDIO_NOTE="no audio server was reachable; started a private PulseAudio server for the demo, with a virtual microphone and speakers"
  if [ "${DEMO_SPEECH:-}" = 1 ]; then
    demo_speech_start
  else
    DEMO_AUDIO_NOTE="$DEMO_AUDIO_NOTE; the microphone is silent (DEMO_SPEECH=1 plays a consultation)"
  fi
}

demo_audio_stop() {
  for pid in "$demo_speech_pid" "$demo_pulse_pid"; do
    [ -n "$pid" ] && kill -TERM -- "-$pid" 2>/dev/null || true
  done
  demo_speech_pid=""
  demo_pulse_pid=""
  if [ -n "$demo_pulse_dir" ]; then
    sleep 0.2
    rm -rf "$demo_pulse_dir"
    demo_pulse_dir=""
  fi
}
