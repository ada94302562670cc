#!/usr/bin/env bash
# Prints the sherpa_onnx folder (include/, lib/ with the DLLs) of the pinned sherpa-onnx-core
# wheel for Windows, which the mingw-w64 build links against: fetched once by pip into
# ~/.cache/orvane/wheels/ and unpacked there, reused by later builds and clean clones.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
requirements="$here/sherpa-onnx-requirements.txt"
digest=$(sha256sum "$requirements" | cut -c1-16)
root="${ORVANE_CACHE_DIR:-$HOME/.cache/orvane}/wheels"
folder="$root/sherpa-onnx-win_amd64-$digest"
mkdir -p "$root"
exec 9>"$folder.lock"
flock 9
if [ ! -f "$folder/.complete" ]; then
  rm -rf "$folder"
  mkdir -p "$folder/wheel"
  echo "sherpa-onnx-windows: fetching the Windows wheel ($requirements)" >&2
  python3 -m pip download --quiet --no-input --no-deps --only-binary=:all: --platform win_amd64 \
    -r "$requirements" -d "$folder/wheel" >&2
  python3 -m zipfile -e "$folder"/wheel/*.whl "$folder/unpacked" >&2
  touch "$folder/.complete"
fi
echo "$folder/unpacked/sherpa_onnx"
