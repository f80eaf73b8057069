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
nm -D --defined-only "$lib" | grep -q ' vennetmultimedia_version$'
nm -D --defined-only "$lib" | grep -q ' vennetmultimedia_build_date$'
nm -D --defined-only "$lib" | grep -q ' vennetmultimedia_relative_path$'
echo "exports ok"
