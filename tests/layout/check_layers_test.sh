#!/usr/bin/env bash
# The layout check on copies of the tree, each with one breach of the layers: every one must be refused,
# and named.
set -euo pipefail
source_dir=${1:?usage: check_layers_test.sh SOURCE_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fresh_copy() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/scripts"
  cp -r "$source_dir/src" "$source_dir/context" "$source_dir/docs" "$work/tree/"
  cp "$source_dir/scripts/check-layers" "$work/tree/scripts/"
}

# refused <what> <expected text>: the check of the copy fails and says so.
refused() {
  if out=$("$work/tree/scripts/check-layers" "$work/tree" 2>&1); then
    echo "FAIL: $1: the check passed"; exit 1
  fi
  if ! grep -qF -- "$2" <<<"$out"; then
    echo "FAIL: $1: the check did not say \"$2\":"; echo "$out"; exit 1
  fi
  echo "ok: $1"
}

fresh_copy
"$work/tree/scripts/check-layers" "$work/tree" >/dev/null || { echo "FAIL: the unchanged copy is refused"; exit 1; }

fresh_copy
sed -i '0,/^#include "/s//#include "server\/router.hpp"\n#include "/' "$work/tree/src/offline/answers.cpp"
refused "a lower folder includes a higher one" "src/offline/answers.cpp:1: offline includes server, which stands above it"

fresh_copy
echo '#include "printing/state.hpp"' >>"$work/tree/src/windows/navigation.hpp"
refused "two folders include each other" "windows includes printing, which stands above it"

fresh_copy
sed -i 's/^\(| `src\/windows` |.*| `platform`\)/\1 `printing`/' "$work/tree/docs/architecture.md"
refused "the page lets a folder include one above it" "windows may include printing, which does not stand below it"

fresh_copy
echo '#include "platform/app.hpp"' >>"$work/tree/src/offline/store.hpp"
refused "a folder includes a lower one it does not stand on" "offline includes platform, which docs/architecture.md does not let it include"

fresh_copy
sed -i 's/^target_link_libraries(tk_windows PUBLIC /&tk_server /' "$work/tree/src/windows/CMakeLists.txt"
refused "a library links a higher one" "tk_windows links tk_server, of server, which stands above windows"

fresh_copy
mkdir "$work/tree/src/extra"
refused "a folder the page does not list" "docs/architecture.md does not list the folder extra"
