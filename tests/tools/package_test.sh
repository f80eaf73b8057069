#!/usr/bin/env bash
# Builds the Debian package with cpack, unpacks it into a scratch root and
# checks it as it would be installed under /usr: the files are there, the
# pkg-config file points into /usr, the packaged vmm finds the packaged
# plug-ins, and the README's host program compiles and runs against it.
# With PYTHON and its package folder, also the Python package: there, and
# importing and reading from the unpacked tree with no set-up.
# Usage: package_test.sh BUILD_DIR README [PYTHON PYTHON_DIR]
source "$(dirname "$0")/testlib.sh"
build=${1:?build folder}
readme=${2:?README}
python=${3:-}
python_dir=${4:-}
root=$work/root

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  fail "cpack failed: $(tail "$work/cpack.log")"
deb=$(find "$work/pkg" -maxdepth 1 -name 'vennetmultimedia_*.deb' | head -1)
[[ -f "$deb" ]] || fail "cpack made no .deb: $(ls "$work/pkg")"
dpkg-deb -f "$deb" Depends | grep -q "libboost-dev" || fail "Depends lacks libboost-dev: $(dpkg-deb -f "$deb" Depends)"
dpkg-deb -f "$deb" Depends | grep -q "libsndfile1" || fail "Depends lacks the plug-ins' libraries: $(dpkg-deb -f "$deb" Depends)"
# ICU is loaded by name, not linked: dpkg-shlibdeps cannot find it by itself.
dpkg-deb -f "$deb" Depends | grep -Eq "(^|, )libicu[0-9]+" || fail "Depends lacks ICU: $(dpkg-deb -f "$deb" Depends)"
dpkg -x "$deb" "$root"

for file in usr/bin/vmm usr/lib/libvennetmultimedia.so usr/lib/libpellorcore.so usr/lib/libquenti18n.so \
  usr/include/vennet/multimedia.hpp usr/include/pellorcore/Channel.hpp \
  usr/lib/cmake/vennetmultimedia/vennetmultimediaConfig.cmake; do
  [[ -e "$root/$file" ]] || fail "the package has no /$file"
done
for plugin in audiodevice audiodevice_ffmpeg audioconverter audiofilter videodevice videoconverter videofilter; do
  [[ -f "$root/usr/lib/vennetmultimedia/plugins/vmm_$plugin.so" ]] || fail "the package has no vmm_$plugin.so"
done
export PKG_CONFIG_PATH=$root/usr/lib/pkgconfig
export PKG_CONFIG_SYSROOT_DIR=$root
grep -q "^prefix=/usr$" "$root/usr/lib/pkgconfig/vennetmultimedia.pc" ||
  fail "the packaged pkg-config file is not for /usr: $(head -1 "$root/usr/lib/pkgconfig/vennetmultimedia.pc")"
plugindir=$(PKG_CONFIG_SYSROOT_DIR= pkg-config --variable=plugindir vennetmultimedia)
[[ "$plugindir" == /usr/lib/vennetmultimedia/plugins ]] || fail "plugindir is '$plugindir'"

sed -n '/^## Using the library/,/^## /p' "$readme" | sed -n '/^```cpp/,/^```/p' | sed '1d;$d' >"$work/host.cpp"
# shellcheck disable=SC2046  # pkg-config's words are meant to split
g++ -std=c++17 -o "$work/host" "$work/host.cpp" -DPLUGINDIR="\"$root$plugindir\"" \
  $(pkg-config --cflags --libs vennetmultimedia) 2>"$work/cc.log" || fail "the README host does not compile: $(cat "$work/cc.log")"

unset VMM_PLUGIN_DIR
must "$root/usr/bin/vmm" make-tone "$work/t.wav" --seconds 0.25 --rate 8000 --channels 1
LD_LIBRARY_PATH=$root/usr/lib must "$work/host" "$work/t.wav"
grep -q "^2000 samples per channel, 1 channels$" "$work/out" || fail "the README host printed: $(cat "$work/out")"
# The packaged audio device finds its packaged FFmpeg module.
must "$root/usr/bin/vmm" make-tone "$work/t.m4a" --seconds 0.25 --rate 44100 --channels 1
LD_LIBRARY_PATH=$root/usr/lib must "$work/host" "$work/t.m4a"
grep -q "^11025 samples per channel, 1 channels$" "$work/out" || fail "the README host read the m4a as: $(cat "$work/out")"
if [[ -n "$python" ]]; then
  [[ -f "$root/usr/$python_dir/vennetmultimedia/__init__.py" ]] || fail "the package has no /usr/$python_dir/vennetmultimedia"
  dpkg-deb -f "$deb" Recommends | grep -q "python3-numpy" || fail "Recommends lacks python3-numpy: $(dpkg-deb -f "$deb" Recommends)"
  (cd "$work" && export PYTHONPATH=$root/usr/$python_dir && must "$python" -c '
import sys, vennetmultimedia as vmm
data, rate = vmm.read_audio(sys.argv[1])
assert vmm.plugin_dir().startswith(sys.argv[2]), vmm.plugin_dir()
print(data.shape[0], rate)' "$work/t.m4a" "$root/usr/lib")
  grep -q "^11025 44100.0$" "$work/out" || fail "the packaged Python package read the m4a as: $(cat "$work/out") $(cat "$work/err")"
fi
echo "ok"
