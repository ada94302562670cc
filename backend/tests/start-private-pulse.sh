#!/usr/bin/env bash
# Runs a private PulseAudio server for tests, benchmarks and the demo, in the foreground, inside
# the given (temporary) folder; its socket is <folder>/native. Stop it by ending this process.
#   output (default sink)    orvane_test_sink, "Test-Output": play into it, record its monitor
#   microphone (default)     orvane_test_mic, "Test-Microphone": hears a steady 440 Hz tone, or
#                            with --quiet-mic nothing but what is played into orvane_test_mic_feed
# The null sinks render in blocks of up to two seconds while nobody asks for less, which would
# hold back a newly connected recorder. Loopbacks keep them in shorter steps, as a sound card
# would be, without asking for less latency than a recorder does; suspending and resuming them
# makes them start over in those steps right away. (module-sine-source renders two seconds
# ahead whatever is asked, so it is no microphone stand-in.)
set -euo pipefail
dir="${1:?usage: start-private-pulse.sh <folder> [--quiet-mic]}"
tone="load-module module-sine sink=orvane_test_mic_feed frequency=440"
[ "${2:-}" = "--quiet-mic" ] && tone=""
cat > "$dir/server.pa" <<PA
load-module module-native-protocol-unix socket=$dir/native auth-anonymous=1
load-module module-null-sink sink_name=orvane_test_sink sink_properties=device.description=Test-Output
load-module module-null-sink sink_name=orvane_test_mic_feed
$tone
load-module module-remap-source source_name=orvane_test_mic master=orvane_test_mic_feed.monitor source_properties=device.description=Test-Microphone
load-module module-null-sink sink_name=orvane_test_drain
load-module module-loopback source=orvane_test_sink.monitor sink=orvane_test_drain latency_msec=300 source_dont_move=1 sink_dont_move=1
load-module module-loopback source=orvane_test_mic_feed.monitor sink=orvane_test_drain latency_msec=300 source_dont_move=1 sink_dont_move=1
suspend-sink orvane_test_sink 1
suspend-sink orvane_test_sink 0
suspend-sink orvane_test_mic_feed 1
suspend-sink orvane_test_mic_feed 0
set-default-sink orvane_test_sink
set-default-source orvane_test_mic
PA
export HOME="$dir" XDG_RUNTIME_DIR="$dir" XDG_CONFIG_HOME="$dir/config"
unset PULSE_SERVER
# As root the server warns that it is meant for a user session, and runs.
exec pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  --log-target=stderr --log-level=error -F "$dir/server.pa"
