#!/usr/bin/env bash
# The audio device does not link FFmpeg (its FFmpeg module does, and is loaded
# only for the files that need it): the device's NEEDED entries name no
# libav*, and the module's do, so that the check reads what it means to.
# Usage: check_device_needs.sh DEVICE FFMPEG_MODULE
set -euo pipefail
device=${1:?device module}
module=${2:?FFmpeg module}
needed() { readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'; }
device_needs=$(needed "$device")
module_needs=$(needed "$module")
if grep -q '^libav' <<<"$device_needs"; then
  echo "$device needs FFmpeg:"; grep '^libav' <<<"$device_needs"; exit 1
fi
grep -q '^libsndfile' <<<"$device_needs" || { echo "$device does not need libsndfile: $device_needs"; exit 1; }
for lib in libavformat libavcodec libavutil; do
  grep -q "^$lib" <<<"$module_needs" || { echo "$module does not need $lib: $module_needs"; exit 1; }
done
echo "ok: $(wc -l <<<"$device_needs") libraries for the device, FFmpeg only in the module"
