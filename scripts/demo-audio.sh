# Sourced by run-demo.sh: makes sure the demo can record on any machine. When no audio server is
# reachable (a server, a container, CI), a private PulseAudio server with a virtual microphone and
# speakers is started for the demo; with DEMO_SPEECH=1, recorded English speech (Debian's
# pocketsphinx-testdata) plays into that microphone whenever a recording runs. On a machine with
# its own audio server nothing of this happens.
DEMO_SPEECH_FILES="/usr/share/pocketsphinx/test/data/librivox"
demo_pulse_pid=""
demo_pulse_dir=""
demo_speech_pid=""

# Plays the sample sentences into the virtual microphone for as long as something records from it.
demo_speech_feeder() {
  local mic player=""
  while :; do
    mic="$(pactl list short sources 2>/dev/null | awk '$2 == "orvane_test_mic" { print $1 }')"
    [ -n "$mic" ] || exit 0  # the server is gone
    if pactl list short source-outputs 2>/dev/null | awk -v m="$mic" '$2 == m { found = 1 } END { exit !found }'; then
      if [ -z "$player" ] || ! kill -0 "$player" 2>/dev/null; then
        (
          sleep 0.5  # the recorder's first moment
          while read -r id; do
            paplay --device=orvane_test_mic_feed "$DEMO_SPEECH_FILES/$id.wav" || exit 0
            sleep 0.7
          done <"$DEMO_SPEECH_FILES/fileids"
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

demo_audio_start() {
  if pactl info >/dev/null 2>&1; then
    echo "run-demo: recording through this machine's audio server"
    if [ "${DEMO_SPEECH:-}" = 1 ]; then
      echo "run-demo: DEMO_SPEECH plays only into the demo's own virtual microphone; speak into yours"
    fi
    return 0
  fi
  for tool in pulseaudio pactl paplay; do
    command -v "$tool" >/dev/null 2>&1 || { echo "run-demo: no audio server and no '$tool' (scripts/setup.sh installs it); nothing can be recorded" >&2; return 0; }
  done
  # A short folder: the server's socket path must stay under 108 bytes.
  demo_pulse_dir="$(mktemp -d /tmp/orvane-demo-pulse.XXXXXX)"
  setsid bash "$ROOT/backend/tests/start-private-pulse.sh" "$demo_pulse_dir" --quiet-mic >"$DEMO_DIR/pulse.log" 2>&1 &
  demo_pulse_pid=$!
  for _ in $(seq 1 100); do
    [ -S "$demo_pulse_dir/native" ] && PULSE_SERVER="unix:$demo_pulse_dir/native" pactl info >/dev/null 2>&1 && break
    sleep 0.1
  done
  if ! PULSE_SERVER="unix:$demo_pulse_dir/native" pactl info >/dev/null 2>&1; then
    echo "run-demo: no audio server was reachable, and a private one did not start (see .demo/pulse.log); nothing can be recorded" >&2
    return 0
  fi
  export PULSE_SERVER="unix:$demo_pulse_dir/native"
  echo "run-demo: no audio server was reachable; started a private PulseAudio server for the demo, with a virtual microphone and speakers (log: .demo/pulse.log)"
  if [ "${DEMO_SPEECH:-}" = 1 ]; then
    if [ -r "$DEMO_SPEECH_FILES/fileids" ]; then
      setsid bash -c "$(declare -f demo_speech_feeder); DEMO_SPEECH_FILES='$DEMO_SPEECH_FILES'; demo_speech_feeder" >/dev/null 2>&1 &
      demo_speech_pid=$!
      echo "run-demo: DEMO_SPEECH=1: while a recording runs, sample English speech plays into the virtual microphone"
    else
      echo "run-demo: DEMO_SPEECH=1 needs the sample speech of Debian's pocketsphinx-testdata (scripts/setup.sh installs it)" >&2
    fi
  else
    echo "run-demo: the virtual microphone is silent; run with DEMO_SPEECH=1 to hear sample speech in recordings"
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
