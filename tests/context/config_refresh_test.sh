#!/usr/bin/env bash
# Values of the configuration file reach a build folder at every configure, not only at its first one; a
# value given with -D stays. Configures a small project around the configuration module.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d -t tk-config-refresh-XXXXXX)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/project" "$work/context"
cat > "$work/project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(config_refresh NONE)
set(TK_CONFIG_FILE "$work/context/app.conf.json")
include("$repo/cmake/Configuration.cmake")
file(WRITE "\${CMAKE_BINARY_DIR}/values.txt"
     "\${TK_VERSION}|\${TK_IDENTIFIER}|\${TK_API_BASE}|\${TK_WEB_BASE}|\${TK_UPDATER_ENDPOINT}|\${TK_UPDATER_PUBKEY}|\${TK_FRONTEND_DIR}")
CMAKE

# write_conf <version> <identifier> <api base> <pubkey> <front-end folder>
write_conf() {
  cat > "$work/context/app.conf.json" <<JSON
{"productName":"P","version":"$1","identifier":"$2",
 "package":{"name":"p","description":"d","authors":"a"},
 "build":{"devUrl":"http://localhost:1/","frontendDist":"$5"},
 "service":{"apiBase":"$3","webBase":"https://web.example","mapSources":""},
 "bundle":{"macOS":{"minimumSystemVersion":"1"}},
 "plugins":{"updater":{"endpoints":["https://up.example/$1.json"],"pubkey":"$4","requireSignedVersion":true,
                       "windows":{"installMode":"passive"}}}}
JSON
}
# expect <what> <values> [cmake options...]: configures (again) and compares what the module gave.
expect() {
  local what=$1 want=$2
  shift 2
  cmake -S "$work/project" -B "$work/build" "$@" >/dev/null
  local got
  got=$(cat "$work/build/values.txt")
  if [ "$got" != "$want" ]; then
    echo "FAIL: $what" >&2
    echo "  got:      $got" >&2
    echo "  expected: $want" >&2
    exit 1
  fi
}

write_conf 1.0.0 com.example.one https://api.one K1 ../web
expect "first configure" \
  "1.0.0|com.example.one|https://api.one|https://web.example|https://up.example/1.0.0.json|K1|$work/web"
write_conf 1.1.0 com.example.two https://api.two K2 ../front
expect "the file changed" \
  "1.1.0|com.example.two|https://api.two|https://web.example|https://up.example/1.1.0.json|K2|$work/front"
expect "a -D option wins" \
  "1.1.0|com.example.two|https://127.0.0.1:9|https://web.example|https://up.example/1.1.0.json|K2|$work/front" \
  -DTK_API_BASE=https://127.0.0.1:9
write_conf 1.2.0 com.example.three https://api.three K3 ../front
expect "a -D option stays when the file changes again" \
  "1.2.0|com.example.three|https://127.0.0.1:9|https://web.example|https://up.example/1.2.0.json|K3|$work/front"
echo "configuration refresh: ok"
