#!/usr/bin/env bash
# The shared library exports vennet::multimedia and its three data symbols,
# nothing else of ours (standard library and Boost template instances may show,
# and so may the type information of the global enumerations, which travel
# inside records between modules).
set -euo pipefail
lib=$1
bad=$(nm -D --defined-only -C "$lib" | awk '{ $1=""; $2=""; sub(/^  /, ""); print }' |
  grep -v -E '^(vennet::multimedia::|typeinfo for vennet::multimedia::|typeinfo name for vennet::multimedia::|vtable for vennet::multimedia::|VTT for vennet::multimedia::)' |
  grep -v -E '^vennetmultimedia_(version|build_date|relative_path)$' |
  grep -v -E '^typeinfo (name )?for (AudioDataType|VideoDataType|FourCCType|MMFileType)$' |
  grep -v -E '^(std::|boost::|typeinfo (name )?for (std::|boost::)|vtable for (std::|boost::)|guard variable for (std::|boost::)|non-virtual thunk to (std::|boost::)|void std::|void boost::|(unsigned )?(bool|int|char|long) (const& )?(std|boost)::|_init$|_fini$|__bss_start|_edata|_end)' |
  grep -v -E '^(vennet::multimedia::)' || true)
if [[ -n "$bad" ]]; then
  echo "unexpected exported symbols:"; echo "$bad"; exit 1
fi
# From a variable: `nm | grep -q` under pipefail fails when grep stops
# reading before nm has written everything (SIGPIPE, status 141).
symbols=$(nm -D --defined-only "$lib")
for name in vennetmultimedia_version vennetmultimedia_build_date vennetmultimedia_relative_path; do
  grep -q " $name\$" <<<"$symbols" || { echo "$name is not exported"; exit 1; }
done
echo "exports ok"
