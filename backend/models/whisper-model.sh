#!/usr/bin/env bash
# Prints the folder of the exported Whisper model of a size, exporting it on first use from the
# openai/whisper-<size> checkpoint into
# ~/.cache/orvane/models/whisper/export-<digest>/sherpa-onnx-whisper-<size> (the folder name of the
# published exports), reused by every later run and clean clone. The digest covers the exporter
# and its pinned packages, so a changed export is made afresh instead of an older one reused.
#   backend/models/whisper-model.sh SIZE      (tiny.en, base.en, tiny, base, small)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
size="$1"
case "$size" in tiny.en|base.en|small.en|tiny|base|small) ;; *) echo "whisper-model: unknown size $size" >&2; exit 2 ;; esac
digest=$(cat "$here/export-whisper.py" "$here/export-requirements.txt" | sha256sum | cut -c1-16)
root="${ORVANE_CACHE_DIR:-$HOME/.cache/orvane}/models/whisper/export-$digest"
mkdir -p "$root"
env="$("$here/../../scripts/lib/python-env.sh" whisper-export "$here/export-requirements.txt")"
# Runs started together wait for one export.
exec 9>"$root/.$size.lock"
flock 9
"$env/bin/python" "$here/export-whisper.py" "$size" "$root/sherpa-onnx-whisper-$size"
