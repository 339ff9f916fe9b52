#!/usr/bin/env bash
# The asset table follows symlinked folders; a file whose name the build cannot carry (a backslash, a line
# feed) and a front-end folder that does not exist stop the configure with a message that says which, and
# the generator run by itself writes such names into code that compiles. Builds a small project around the
# generator and a probe that looks the keys up.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d -t tk-asset-names-XXXXXX)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/project" "$work/folder" "$work/elsewhere/deep"
printf 'a' > "$work/folder/plain.txt"
printf 'c' > "$work/elsewhere/deep/x.js"
ln -s ../elsewhere "$work/folder/linked"
cat > "$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(asset_names CXX)
set(CMAKE_CXX_STANDARD 23)
find_package(PkgConfig REQUIRED)
find_package(OpenSSL 3 REQUIRED)
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
include("$repo/cmake/AssetTable.cmake")
add_subdirectory("$repo/tools" tools)
tk_asset_table(table NAME names_assets DIR "\${TK_DIR}")
target_include_directories(table PRIVATE "$repo")
add_executable(probe probe.cpp)
target_include_directories(probe PRIVATE "$repo")
target_link_libraries(probe PRIVATE table)
CMAKE
cat > "$work/project/probe.cpp" <<'CPP'
#include <cstdio>
#include "names_assets.hpp"
int main() {
    int missing = 0;
    for (const char* key : {"/plain.txt", "/linked/deep/x.js"}) {
        if (tk::context::names_assets().find(key) == nullptr) {
            std::printf("not found: %s\n", key);
            ++missing;
        }
    }
    return missing;
}
CPP

cmake -S "$work/project" -B "$work/build" -G Ninja -DTK_DIR="$work/folder" >/dev/null
log=$(cmake --build "$work/build" 2>&1) || { echo "FAIL: the build: $log" >&2; exit 1; }
"$work/build/probe"

# refused <what> <folder> <message>: configuring a new build folder over the folder fails with the message.
refused() {
  local log
  if log=$(cmake -S "$work/project" -B "$work/refused" -G Ninja -DTK_DIR="$2" 2>&1); then
    echo "FAIL: $1 was configured" >&2
    exit 1
  fi
  # CMake wraps its messages: the lines are joined again before looking.
  tr -s ' \n' '  ' <<<"$log" | grep -qF "$3" || { echo "FAIL: $1: no clear message: $log" >&2; exit 1; }
  rm -rf "$work/refused"
}
refused "a front-end folder that does not exist" "$work/nowhere" "$work/nowhere of names_assets does not exist"
mkdir "$work/odd"
printf 'a' > "$work/odd/back\\"
refused "a name ending in a backslash" "$work/odd" "cannot be embedded"
rm "$work/odd/back\\"
printf 'b' > "$work/odd/line
feed.txt"
refused "a name holding a line feed" "$work/odd" "cannot be embedded"

# The generator itself writes any name into code that compiles.
printf 'a' > "$work/odd/back\\"
out="$work/generated"
mkdir "$out"
"$work/build/tools/tk_asset_gen" table --dir "$work/odd" --name odd_assets --out-cpp "$out/odd_assets.cpp" \
  --out-hpp "$out/odd_assets.hpp" --gperf "$(command -v gperf)"
log=$(c++ -std=c++23 -fsyntax-only -I"$repo" -I"$out" "$out/odd_assets.cpp" 2>&1) ||
  { echo "FAIL: the table of odd names does not compile: $log" >&2; exit 1; }
echo "asset names: ok"
