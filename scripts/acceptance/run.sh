#!/usr/bin/env bash
# Long acceptance runs through the installed library, too slow for ctest.
#
# Installs the build tree (BUILD, default build-e2e) into a temporary prefix,
# compiles acceptance_host.cpp against the installed headers with
# `pkg-config --cflags --libs vennetmultimedia`, and with that host:
#   1. reads a 10-minute stereo FLAC made by sox and a 10 s 1280x720 H.264 MP4
#      made by ffmpeg end to end, comparing every sample and frame with sox's
#      and ffmpeg's decodes, and prints the host's peak RSS;
#   2. writes 10 minutes of stereo audio to WAV, FLAC, OGG Vorbis, Opus and
#      AAC, checks that ffprobe and soxi agree on length, rate and channels
#      (sox has no Opus or MPEG-4 reader: there ffmpeg's decoded length is the
#      second opinion), and round-trips 24-bit WAV and FLAC bit for bit
#      through our reader and sox;
#   3. writes 300 frames of 1280x720 to each video format, checks ffprobe's
#      codec, size, frame count and frame rate, and reads them back with
#      ffmpeg and our reader: bit for bit for uncompressed AVI and lossless
#      Motion JPEG 2000 (8 and 16 bit), PSNR >= 35 dB for the lossy ones at
#      default quality. Write times include making the frames (told
#      apart: the plug-ins encode meanwhile); the peak RSS after writing is
#      printed apart from the one after reading back.
# Every check prints PASS or FAIL with its numbers; the exit status is the
# number of failures. Needs sox, soxi, ffmpeg, ffprobe, pkg-config and g++.
#
#   scripts/acceptance/run.sh              # BUILD=build-e2e, JOBS=8
#   BUILD=/path/to/build KEEP=1 scripts/acceptance/run.sh
set -uo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build-e2e}
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vmm-acceptance-XXXXXX")
[ -n "${KEEP:-}" ] || trap 'rm -rf "$WORK"' EXIT
FAILURES=0

pass() { echo "PASS $*"; }
fail() { echo "FAIL $*"; FAILURES=$((FAILURES + 1)); }
check() {  # check NAME EXPECTED ACTUAL
    if [ "$2" = "$3" ]; then pass "$1: $3"; else fail "$1: expected '$2', got '$3'"; fi
}
probe() {  # probe FILE a|v ENTRY [extra ffprobe options]
    ffprobe -v error ${4:-} -select_streams "$2:0" -show_entries "stream=$3" \
        -of default=noprint_wrappers=1:nokey=1 "$1" | head -n1
}
host() {  # host NAME ARGS...: runs the host, prints its numbers, counts a failure
    local name=$1; shift
    local out
    out=$("$WORK/host" "$PLUGINS" "$@")
    local rc=$?
    if [ $rc -eq 0 ]; then pass "$name: $out"; else fail "$name: $out (exit $rc)"; fi
}

echo "== install and build the host"
cmake --build "$BUILD" -j"${JOBS:-8}" >/dev/null || { echo "build failed"; exit 1; }
cmake --install "$BUILD" --prefix "$WORK/prefix" >/dev/null || { echo "install failed"; exit 1; }
PCDIR=$(dirname "$(find "$WORK/prefix" -name vennetmultimedia.pc | head -n1)")
# The .pc file names the prefix configured at build time; point it at ours.
PC="pkg-config --define-variable=prefix=$WORK/prefix"
export PKG_CONFIG_PATH=$PCDIR
# shellcheck disable=SC2046
g++ -std=c++17 -O2 -Wall -o "$WORK/host" "$ROOT/scripts/acceptance/acceptance_host.cpp" \
    $($PC --cflags --libs vennetmultimedia) || { echo "host does not compile"; exit 1; }
PLUGINS=$($PC --variable=plugindir vennetmultimedia)
echo "host built against $($PC --cflags vennetmultimedia); plug-ins from $PLUGINS"
cd "$WORK" || exit 1

echo "== 1. reading"
time_of() { local s; s=$(date +%s%N); "$@" >/dev/null 2>&1; echo $((($(date +%s%N) - s) / 1000000)); }
echo "making a 10-minute stereo FLAC with sox ($(time_of sox -n -r 44100 -c 2 -b 16 long.flac synth 600 sine 440 pinknoise) ms)"
check "FLAC soxi length" 26460000 "$(soxi -s long.flac)"
host "read 10 min FLAC, sample-exact against sox" read-audio long.flac 2 2 "sox long.flac -t raw -e signed -b 16 -L -"
echo "making a 10 s 1280x720 H.264 MP4 with ffmpeg ($(time_of ffmpeg -v error -f lavfi -i testsrc2=size=1280x720:rate=25 -t 10 -c:v libx264 -pix_fmt yuv420p long.mp4) ms)"
check "MP4 ffprobe decoded frames" 250 "$(probe long.mp4 v nb_read_frames -count_frames)"
host "read 1280x720 H.264, frame-exact against ffmpeg's packed RGB decode" read-video long.mp4 1280 720

echo "== 2. writing 10 minutes of stereo audio"
audio_agree() {  # audio_agree FILE RATE SAMPLES SOX(yes|no)
    local f=$1 rate=$2 samples=$3
    check "$f ffprobe sample rate" "$rate" "$(probe "$f" a sample_rate)"
    check "$f ffprobe channels" 2 "$(probe "$f" a channels)"
    case "$f" in
        # Ogg Opus granules count the pre-skip too; the decoded length below decides.
        *.opus) echo "     $f ffprobe duration_ts $(probe "$f" a duration_ts) (with the pre-skip)" ;;
        *) check "$f ffprobe length (duration_ts)" "$samples" "$(probe "$f" a duration_ts)" ;;
    esac
    if [ "$4" = yes ]; then
        check "$f soxi rate" "$rate" "$(soxi -r "$f")"
        check "$f soxi channels" 2 "$(soxi -c "$f")"
        check "$f soxi length" "$samples" "$(soxi -s "$f")"
    else
        local bytes
        bytes=$(ffmpeg -v error -i "$f" -f s16le - | wc -c)
        case "$f" in
            # FFmpeg's command line keeps the AAC encoder's end padding.
            *.m4a) echo "     $f ffmpeg command-line decode: $((bytes / 4)) samples (with the end padding)" ;;
            *) check "$f ffmpeg decoded length (sox cannot read it)" "$samples" "$((bytes / 4))" ;;
        esac
    fi
    check "$f our reader's length" "$samples" "$("$WORK/host" "$PLUGINS" count-audio "$f" 2 4 2>/dev/null)"
}
host "WAV int24 write and round trip" write-audio long24.wav 600 48000 2 int24 int24 \
    "sox long24.wav -t raw -e signed -b 24 -L -"
audio_agree long24.wav 48000 28800000 yes
host "FLAC int24 write and round trip" write-audio long24.flac 600 48000 2 int24 int24 \
    "sox long24.flac -t raw -e signed -b 24 -L -"
audio_agree long24.flac 48000 28800000 yes
host "WAV int16 (default) write" write-audio long16.wav 600 44100 2 int16
audio_agree long16.wav 44100 26460000 yes
host "OGG Vorbis write" write-audio long.ogg 600 44100 2 single
audio_agree long.ogg 44100 26460000 yes
host "Opus write" write-audio long.opus 600 48000 2 single
audio_agree long.opus 48000 28800000 no
host "AAC m4a write" write-audio long.m4a 600 44100 2 single
audio_agree long.m4a 44100 26460000 no
rm -f long24.wav long16.wav

echo "== 3. writing 300 frames of 1280x720 at 29.97 frames per second"
video_agree() {  # video_agree FILE CODEC
    check "$1 codec" "$2" "$(probe "$1" v codec_name)"
    check "$1 size" "1280x720" "$(probe "$1" v width)x$(probe "$1" v height)"
    check "$1 frame rate" "30000/1001" "$(probe "$1" v r_frame_rate)"
    check "$1 decoded frames" 300 "$(probe "$1" v nb_read_frames -count_frames)"
}
host "uncompressed AVI (file type 2)" write-video raw.avi 2 "" 300 1280 720 29.97 inf
video_agree raw.avi rawvideo
rm -f raw.avi
host "Motion JPEG AVI (file type 1, MJPEG Compressor)" write-video mjpeg.avi 1 "MJPEG Compressor" 300 1280 720 29.97 35
video_agree mjpeg.avi mjpeg
host "H.264 MP4 (file type 7)" write-video h264.mp4 7 "" 300 1280 720 29.97 35
video_agree h264.mp4 h264
host "lossless Motion JPEG 2000 (file type 8)" write-video lossless.mj2 8 "" 300 1280 720 29.97 inf
video_agree lossless.mj2 jpeg2000
host "lossless Motion JPEG 2000, 16 bit (file type 4)" write-video lossless16.mj2 4 "" 300 1280 720 29.97 inf uint16
video_agree lossless16.mj2 jpeg2000
rm -f lossless16.mj2
host "lossy Motion JPEG 2000 (file type 8, Lossy)" write-video lossy.mj2 8 "Lossy" 300 1280 720 29.97 35
video_agree lossy.mj2 jpeg2000

echo "== $FAILURES failure(s)"
exit "$FAILURES"
