#!/usr/bin/env bash
# Installs the build into a scratch prefix and uses it as a user would: the
# README's host program compiled with pkg-config alone, and the installed vmm
# finding the installed plug-ins with no help.
# Usage: install_test.sh BUILD_DIR README
source "$(dirname "$0")/testlib.sh"
build=${1:?build folder}
readme=${2:?README}
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || fail "cmake --install failed: $(tail "$work/install.log")"
pcdir=$(dirname "$(find "$prefix" -name vennetmultimedia.pc | head -1)")
[[ -n "$pcdir" && -d "$pcdir" ]] || fail "no vennetmultimedia.pc installed"
export PKG_CONFIG_PATH=$pcdir

plugindir=$(pkg-config --variable=plugindir vennetmultimedia)
for module in vmm_audiodevice vmm_audiodevice_ffmpeg; do
  [[ -f "$plugindir/$module.so" ]] || fail "plugindir '$plugindir' holds no $module.so"
done
[[ "$plugindir" == "$prefix"/* ]] || fail "plugindir '$plugindir' is outside the install prefix"

# The first C++ block of the README's "Using the library" section.
sed -n '/^## Using the library/,/^## /p' "$readme" | sed -n '/^```cpp/,/^```/p' | sed '1d;$d' >"$work/host.cpp"
[[ -s "$work/host.cpp" ]] || fail "no C++ example in the README's 'Using the library' section"
# shellcheck disable=SC2046  # pkg-config's words are meant to split
g++ -std=c++17 -o "$work/host" "$work/host.cpp" -DPLUGINDIR="\"$plugindir\"" \
  $(pkg-config --cflags --libs vennetmultimedia) 2>"$work/cc.log" || fail "the README host does not compile: $(cat "$work/cc.log")"

# The installed vmm, without VMM_PLUGIN_DIR, makes the file the host reads.
unset VMM_PLUGIN_DIR
must "$prefix/bin/vmm" make-tone "$work/t.wav" --seconds 0.5 --rate 8000 --channels 2
must "$work/host" "$work/t.wav"
grep -q "^4000 samples per channel, 2 channels$" "$work/out" || fail "the README host printed: $(cat "$work/out")"
# MPEG-4 audio goes through the audio device's FFmpeg module, found beside
# the installed device and loading our libraries from the installed lib/.
must "$prefix/bin/vmm" make-tone "$work/t.m4a" --seconds 0.5 --rate 44100 --channels 2
must "$work/host" "$work/t.m4a"
grep -q "^22050 samples per channel, 2 channels$" "$work/out" || fail "the README host read the m4a as: $(cat "$work/out")"
run "$work/host" "$work/missing.wav"
[[ $status -ne 0 ]] && grep -q "InputFileNotFound" "$work/err" || fail "the README host does not report a missing file"
echo "ok"
