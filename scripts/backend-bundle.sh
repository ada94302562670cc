#!/usr/bin/env bash
# Packs the speech backend into the zip archive the shell installs on first use: the program at
# the archive's top (python_backend on Linux, python_backend.exe on Windows, executable bits kept)
# with its description (docs/speech.md as README.md, and docs/configuration.md) and the built-in Whisper engine's
# libraries (sherpa-onnx, ONNX Runtime) and the speaker diarization models beside it. Entries are sorted and dated
# 1980-01-01, so the same build always gives the same archive and the same SHA-256.
# Called by `make backend-bundle` (BUNDLE_PLATFORM=linux|windows, default linux) and by `make run`.
#
# Usage: backend-bundle.sh [--no-build] [--output FILE] [linux|windows]
#   --no-build  pack the program already built (build/bin or build-windows/bin); set up nothing
#   --output    where the archive goes (default: <build folder>/bundle/python_backend-<platform>.zip)
# Prints one line on standard output, as sha256sum does: "<SHA-256>  <archive>", and writes the
# same line to <archive>.sha256.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT="$PWD"

build=1
output=""
platform="${BUNDLE_PLATFORM:-linux}"
while (($#)); do
  case "$1" in
    --no-build) build=0 ;;
    --output) output="${2:?--output needs a file}"; shift ;;
    linux | windows) platform="$1" ;;
    *) echo "backend-bundle: unknown argument '$1' (see the top of $0)" >&2; exit 2 ;;
  esac
  shift
done

case "$platform" in
  linux)
    build_dir="${BUILD_DIR:-build}"
    program="python_backend"
    # The built-in Whisper engine's libraries, which the program finds beside itself.
    libraries=(libsherpa-onnx-c-api.so libonnxruntime.so)
    configure=(-DCMAKE_BUILD_TYPE=RelWithDebInfo)
    setup_args=()
    ;;
  windows)
    build_dir="${WINDOWS_BUILD_DIR:-build-windows}"
    program="python_backend.exe"
    libraries=(sherpa-onnx-c-api.dll onnxruntime.dll)
    configure=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=backend/cmake/mingw-w64-x86_64.cmake
      -DORVANE_BACKEND_ONLY=ON)
    setup_args=(windows)
    ;;
esac

if ((build)); then
  bash scripts/setup.sh "${setup_args[@]}"
  [ -f "$build_dir/CMakeCache.txt" ] || cmake -S . -B "$build_dir" "${configure[@]}"
  cmake --build "$build_dir" --target python_backend -j"${JOBS:-$(nproc)}"
fi

binary="$ROOT/$build_dir/bin/$program"
if [ ! -f "$binary" ]; then
  echo "backend-bundle: $binary not found; build it first (make backend-bundle builds it)" >&2
  exit 1
fi
# The backend's own description travels with it (backend/README.md only points into docs/).
entries=("$program=$binary" "README.md=$ROOT/docs/speech.md" "configuration.md=$ROOT/docs/configuration.md")
for library in "${libraries[@]}"; do
  [ -f "$ROOT/$build_dir/bin/$library" ] || { echo "backend-bundle: $ROOT/$build_dir/bin/$library not found" >&2; exit 1; }
  entries+=("$library=$ROOT/$build_dir/bin/$library")
done
# The speaker diarization models (6 MB), so an installed backend tells voices in a room apart.
# A build makes them when missing; --no-build takes them only if they are already made.
diarization="${ORVANE_CACHE_DIR:-$HOME/.cache/orvane}/models/diarization"
if ((build)); then
  diarization="$(bash backend/models/diarization-models.sh | tail -1)" ||
    echo "backend-bundle: the diarization models could not be made; the bundle goes without them (room recordings get no speaker labels)" >&2
fi
if [ -f "$diarization/segmentation.onnx" ] && [ -f "$diarization/embedding.onnx" ]; then
  entries+=("models/diarization/segmentation.onnx=$diarization/segmentation.onnx"
    "models/diarization/embedding.onnx=$diarization/embedding.onnx")
fi
[ -n "$output" ] || output="$ROOT/$build_dir/bundle/python_backend-$platform.zip"
mkdir -p "$(dirname "$output")"

# Python's zipfile, since every entry's time and mode must be set by hand; deflate, which the
# installer reads like every other zip reader.
python3 - "$output" "${entries[@]}" <<'PY'
import os, sys, zipfile

output, *pairs = sys.argv[1:]
entries = sorted(pair.split("=", 1) for pair in pairs)
partial = output + ".partial"
with zipfile.ZipFile(partial, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
    for name, source in entries:
        info = zipfile.ZipInfo(name, date_time=(1980, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        info.create_system = 3  # Unix, so the permission bits below are read
        mode = 0o755 if os.access(source, os.X_OK) or name.endswith(".exe") else 0o644
        info.external_attr = (0o100000 | mode) << 16
        with open(source, "rb") as f:
            archive.writestr(info, f.read(), compresslevel=9)
os.replace(partial, output)
PY

line="$(sha256sum "$output" | cut -d' ' -f1)  $output"
echo "$line" >"$output.sha256"
echo "backend-bundle: packed $binary ($platform) into $output" >&2
echo "$line"
