#!/usr/bin/env bash
# Usage: check_run_paths.sh BUILD_DIR BUILT...
# No run path of a built object holds an empty entry, which ld.so reads as
# the current folder (every library it loads would be looked for there
# first); installed, the objects find each other from their own folder.
set -euo pipefail
runpath() { readelf -d "$1" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p'; }
build=$1
shift
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
status=0
for f in "$@"; do
  rp=$(runpath "$f")
  if [[ -z $rp || $rp == :* || $rp == *: || $rp == *::* ]]; then
    echo "$f: run path [$rp] is missing or has an empty entry"; status=1
  fi
done
installed=0
while IFS= read -r f; do
  installed=$((installed + 1))
  rp=$(runpath "$f")
  [[ $rp == '$ORIGIN'* ]] || { echo "$f: installed run path [$rp] is not relative to \$ORIGIN"; status=1; }
done < <(find "$prefix" -type f \( -name '*.so' -o -name '*.so.*' -o -path '*/bin/vmm' \))
[[ $installed -gt 0 ]] || { echo "the install holds no shared object"; status=1; }
exit $status
