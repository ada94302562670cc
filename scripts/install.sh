#!/usr/bin/env bash
# Installs the built application (`make install`): the shell with the reference speech backend
# beside it, the window icons, and a desktop entry that makes the app the handler of its link
# scheme (orvane:), so a password-reset link from an e-mail opens the app on the reset dialog.
#   PREFIX   where it goes (default /usr/local)
#   DESTDIR  a staging root for packaging; the paths written into the entry leave it out
#   BUILD_DIR the build folder (default build)
set -euo pipefail
cd "$(dirname "$0")/.."

PREFIX="${PREFIX:-/usr/local}"
DESTDIR="${DESTDIR:-}"
BUILD_DIR="${BUILD_DIR:-build}"
APP=orvane-ai
SCHEME=orvane

for program in "$BUILD_DIR/bin/$APP" "$BUILD_DIR/bin/python_backend"; do
  [ -x "$program" ] || { echo "install: $program is missing; run \`make build\` first" >&2; exit 1; }
done

libdir="$PREFIX/lib/$APP"
root="$DESTDIR"
# The backend is found beside the executable, so both live in one folder; bin/ holds a link.
install -d "$root$libdir" "$root$PREFIX/bin" "$root$PREFIX/share/applications"
install -m 0755 "$BUILD_DIR/bin/$APP" "$root$libdir/$APP"
install -m 0755 "$BUILD_DIR/bin/python_backend" "$root$libdir/python_backend"
# The built-in Whisper engine's libraries, found beside the backend.
install -m 0644 "$BUILD_DIR/bin/libsherpa-onnx-c-api.so" "$BUILD_DIR/bin/libonnxruntime.so" "$root$libdir/"
ln -sfn "$libdir/$APP" "$root$PREFIX/bin/$APP"

for size in 32x32 128x128; do
  install -d "$root$PREFIX/share/icons/hicolor/$size/apps"
  install -m 0644 "shell/icons/$size.png" "$root$PREFIX/share/icons/hicolor/$size/apps/$APP.png"
done
install -d "$root$PREFIX/share/icons/hicolor/256x256/apps"
install -m 0644 "shell/icons/128x128@2x.png" "$root$PREFIX/share/icons/hicolor/256x256/apps/$APP.png"

entry="$root$PREFIX/share/applications/$APP.desktop"
cat > "$entry" <<ENTRY
[Desktop Entry]
Type=Application
Name=Orvane AI
Comment=Dictation, transcripts and clinical reports
Exec=$PREFIX/bin/$APP %u
Icon=$APP
Terminal=false
Categories=Office;MedicalSoftware;
MimeType=x-scheme-handler/$SCHEME;
StartupWMClass=$APP
ENTRY
chmod 0644 "$entry"

# A staged install (DESTDIR) leaves the database to the package's own triggers.
if [ -z "$DESTDIR" ] && command -v update-desktop-database >/dev/null 2>&1; then
  update-desktop-database "$PREFIX/share/applications" || true
fi
echo "installed $APP under $root$PREFIX (links $SCHEME: to $APP.desktop)"
