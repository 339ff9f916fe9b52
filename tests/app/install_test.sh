#!/usr/bin/env bash
# `cmake --install` of a build puts the program where a desktop finds it: the executable, a desktop entry
# named after the identifier, and the icon in the hicolor theme under the same name.
#   install_test.sh <build folder> <identifier> <product name>
set -euo pipefail
build=$1 identifier=$2 name=$3
work=$(mktemp -d -t tk-install-XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$work" >/dev/null

[ -x "$work/bin/tandeko" ] || fail "no executable in bin/"
cmp -s "$work/bin/tandeko" "$build/tandeko" || fail "bin/tandeko is not the built program"

entry="$work/share/applications/$identifier.desktop"
[ -f "$entry" ] || fail "no desktop entry $identifier.desktop"
[ "$(head -n 1 "$entry")" = "[Desktop Entry]" ] || fail "the entry does not start with its group"
for line in "Type=Application" "Name=$name" "Exec=tandeko" "Icon=$identifier" "Terminal=false"; do
  grep -qxF "$line" "$entry" || fail "the entry lacks '$line'"
done

icon="$work/share/icons/hicolor/32x32/apps/$identifier.png"
[ -f "$icon" ] || fail "no icon $identifier.png in the hicolor theme"
# A PNG signature, then the IHDR chunk: width and height of 32 as 4-byte big-endian numbers.
[ "$(od -An -tx1 -N8 "$icon" | tr -d ' \n')" = "89504e470d0a1a0a" ] || fail "the icon is not a PNG"
[ "$(od -An -tx1 -j12 -N12 "$icon" | tr -d ' \n')" = "494844520000002000000020" ] || fail "the icon is not 32x32"
echo "install: ok"
