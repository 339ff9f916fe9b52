#!/usr/bin/env bash
# The asset table is generated again when a file of its folder is changed, added or removed, and only then.
# Builds a small project around the generator with a folder of its own.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d -t tk-regeneration-XXXXXX)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/project" "$work/folder/sub"
printf 'uno\n' > "$work/folder/a.txt"
printf 'dos\n' > "$work/folder/sub/b.js"
cat > "$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(regeneration CXX)
set(CMAKE_CXX_STANDARD 23)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
include("$repo/cmake/AssetTable.cmake")
add_subdirectory("$repo/tools" tools)
tk_asset_table(table NAME regeneration_assets DIR "$work/folder")
target_include_directories(table PRIVATE "$repo")
CMAKE

generated="$work/build/regeneration_assets/regeneration_assets.cpp"
build() { cmake --build "$work/build" 2>&1; }
# Passes when the last build did (or did not) generate the table.
expect() {
  local want=$1 log=$2 what=$3
  if grep -q "Embedding the files" <<<"$log"; then got=yes; else got=no; fi
  if [ "$got" != "$want" ]; then
    echo "FAIL: $what: generated=$got, expected $want" >&2
    echo "$log" >&2
    exit 1
  fi
}

cmake -S "$work/project" -B "$work/build" -G Ninja >/dev/null
expect yes "$(build)" "first build"
grep -q '// /sub/b.js' "$generated"
expect no "$(build)" "nothing changed"
printf 'tres\n' > "$work/folder/a.txt"
expect yes "$(build)" "a file changed"
expect no "$(build)" "nothing changed after the change"

printf 'oculto\n' > "$work/folder/sub/.hidden"
expect yes "$(build)" "a hidden file added"
grep -q '// /sub/.hidden' "$generated"
expect no "$(build)" "nothing changed after the addition"

rm "$work/folder/sub/b.js"
expect yes "$(build)" "a file removed"
if grep -q '// /sub/b.js' "$generated"; then echo "FAIL: a removed file is still in the table" >&2; exit 1; fi
expect no "$(build)" "nothing changed after the removal"
echo "regeneration: ok"
