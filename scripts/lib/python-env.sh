#!/usr/bin/env bash
# Prints the folder of a Python virtual environment holding exactly the pinned packages of a
# requirements file, creating it on first use: ~/.cache/orvane/python/<name>-<digest>, where the
# digest covers the file and the interpreter, so a changed pin makes a new environment and a
# second run installs nothing. It lives outside the clone, so a clean clone reuses it.
#   scripts/lib/python-env.sh NAME REQUIREMENTS_FILE
set -euo pipefail
name="$1" requirements="$2"
[ -f "$requirements" ] || { echo "python-env: no such requirements file: $requirements" >&2; exit 1; }
python="${ORVANE_PYTHON:-python3}"
digest=$( { cat "$requirements"; "$python" -c 'import sys; print(sys.version)'; } | sha256sum | cut -c1-16)
root="${ORVANE_CACHE_DIR:-$HOME/.cache/orvane}/python"
env="$root/$name-$digest"
mkdir -p "$root"
# Runs started together (tests in parallel) wait for one install; an install cut short leaves no
# .complete mark and is made again.
exec 9>"$env.lock"
flock 9
if [ ! -f "$env/.complete" ]; then
  rm -rf "$env"
  echo "python-env: installing $name ($requirements)" >&2
  "$python" -m venv "$env" >&2
  "$env/bin/python" -m pip install --quiet --no-input -r "$requirements" >&2
  touch "$env/.complete"
fi
echo "$env"
