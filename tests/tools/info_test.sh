#!/usr/bin/env bash
# vmm info agrees with ffprobe on the files the tool makes.
# Usage: info_test.sh CASE   (audio | video | several | text | non_ascii | counts | rotation)
source "$(dirname "$0")/testlib.sh"

# compare_json VMM_JSON FFPROBE_JSON AUDIO_EXACT: the first file's properties against ffprobe's.
compare_json() {
  python3 - "$1" "$2" "$3" <<'PY'
import json, sys
mine = json.load(open(sys.argv[1]))[0]
ref = json.load(open(sys.argv[2]))
exact = sys.argv[3] == "exact"
errors = []
def check(what, got, want, tol=0.0):
    if got is None or abs(float(got) - float(want)) > tol:
        errors.append(f"{what}: vmm {got}, ffprobe {want}")
streams = {s["codec_type"]: s for s in ref["streams"]}
if "audio" in streams:
    a, s = mine["audio"], streams["audio"]
    if a is None:
        sys.exit(f"vmm found no audio: {mine.get('audioError')}")
    check("sample rate", a["sampleRate"], s["sample_rate"])
    check("channels", a["channels"], s["channels"])
    duration = float(s.get("duration", ref["format"]["duration"]))
    check("duration", a["duration"], duration, 0.001 if exact else 0.06)
    if exact:
        check("samples", a["samples"], s["duration_ts"])
elif mine["audio"] is not None:
    errors.append(f"vmm reports audio that ffprobe does not see: {mine['audio']}")
if "video" in streams:
    v, s = mine["video"], streams["video"]
    if v is None:
        sys.exit(f"vmm found no video: {mine.get('videoError')}")
    check("width", v["width"], s["width"])
    check("height", v["height"], s["height"])
    num, den = s["r_frame_rate"].split("/")
    check("frame rate", v["frameRate"], float(num) / float(den), 1e-3)
    check("frames", v["frames"], s["nb_read_frames"])
elif mine["video"] is not None:
    errors.append(f"vmm reports video that ffprobe does not see: {mine['video']}")
if errors:
    sys.exit("\n".join(errors))
PY
}

check_file() {  # check_file FILE exact|approx
  must "$VMM" info --json "$1"
  cp "$work/out" "$work/mine.json"
  ffprobe -v error -count_frames -show_streams -show_format -of json "$1" >"$work/ref.json"
  compare_json "$work/mine.json" "$work/ref.json" "$2" || fail "vmm info $1 disagrees with ffprobe"
}

case "${1:?case}" in
  audio)
    # Lossless files report exact sample counts; lossy ones the duration.
    must "$VMM" make-tone "$work/t.wav" --seconds 1.5 --rate 22050 --channels 3
    check_file "$work/t.wav" exact
    must "$VMM" convert "$work/t.wav" "$work/t.flac" --quiet
    check_file "$work/t.flac" exact
    must "$VMM" make-tone "$work/m.wav" --seconds 0.75 --rate 48000 --channels 1 --bits 24
    check_file "$work/m.wav" exact
    must "$VMM" convert "$work/t.wav" "$work/t.ogg" --quiet
    check_file "$work/t.ogg" approx
    ;;
  video)
    must "$VMM" make-pattern "$work/p.avi" --frames 17 --width 96 --height 64 --rate 12
    check_file "$work/p.avi" exact
    must "$VMM" convert "$work/p.avi" "$work/p.mj2" --quiet
    check_file "$work/p.mj2" exact
    must "$VMM" convert "$work/p.avi" "$work/p.mp4" --quiet
    check_file "$work/p.mp4" exact
    ;;
  several)
    # Every file is reported; a missing one makes the exit code 3 and is named.
    must "$VMM" make-tone "$work/a.wav" --seconds 0.2
    must "$VMM" make-pattern "$work/b.avi" --frames 3 --width 32 --height 16
    run "$VMM" info --json "$work/a.wav" "$work/missing.wav" "$work/b.avi"
    [[ $status -eq 3 ]] || fail "expected exit 3 for a missing file, got $status"
    grep -q "missing.wav: InputFileNotFound: ." "$work/err" || fail "no InputFileNotFound message: $(cat "$work/err")"
    python3 - "$work/out" <<'PY' || fail "bad JSON for several files: $(cat "$work/out")"
import json, sys
files = json.load(open(sys.argv[1]))
assert [f["file"].rsplit("/", 1)[-1] for f in files] == ["a.wav", "missing.wav", "b.avi"], files
assert files[0]["audio"]["channels"] == 2 and files[0]["video"] is None
assert files[1]["audio"] is None and files[1]["audioError"]["name"] == "InputFileNotFound"
assert files[2]["video"]["width"] == 32 and files[2]["audio"] is None
PY
    ;;
  text)
    # The readable form names every field and the values.
    must "$VMM" make-tone "$work/a.wav" --seconds 0.5 --rate 16000 --channels 1
    must "$VMM" info "$work/a.wav"
    for want in "sample rate *16000 Hz" "channels *1" "samples *8000 per channel" "duration *0.5 s" "video *none"; do
      grep -Eq "$want" "$work/out" || fail "no '$want' in: $(cat "$work/out")"
    done
    # --plugin-dir wins over VMM_PLUGIN_DIR.
    run env VMM_PLUGIN_DIR=/no/such/plugins "$VMM" info "$work/a.wav" --plugin-dir "$VMM_PLUGIN_DIR"
    [[ $status -eq 0 ]] || fail "--plugin-dir did not override VMM_PLUGIN_DIR: exit $status: $(cat "$work/err")"
    # Found without VMM_PLUGIN_DIR: the build tree's plug-in folder.
    run env -u VMM_PLUGIN_DIR "$VMM" info "$work/a.wav"
    [[ $status -eq 0 ]] || fail "without VMM_PLUGIN_DIR: exit $status: $(cat "$work/err")"
    ;;
  non_ascii)
    # UTF-8 names from the shell reach the disk unchanged, through reader and writer.
    name="$work/tøne – ü 音.wav"
    must "$VMM" make-tone "$name" --seconds 0.25 --rate 8000 --channels 1
    [[ -f "$name" ]] || fail "make-tone did not write '$name': $(ls "$work")"
    must "$VMM" convert "$name" "$work/ßé.flac" --quiet
    [[ -f "$work/ßé.flac" ]] || fail "convert did not write 'ßé.flac': $(ls "$work")"
    check_file "$work/ßé.flac" exact
    ;;
  counts)
    # Every count vmm info calls exact is what the reader delivers: vmm
    # convert reads the file whole into a WAV, whose count is its length.
    sox -D -r 44100 -n -c 2 -b 16 "$work/src.wav" synth 44992s sine 440 sine 1250 gain -3
    ffmpeg -v error -i "$work/src.wav" -c:a libvorbis "$work/f.ogg"
    ffmpeg -v error -i "$work/src.wav" -ar 48000 -c:a libopus "$work/f.opus"
    ffmpeg -v error -i "$work/src.wav" -c:a aac "$work/f.m4a"
    ffmpeg -v error -i "$work/src.wav" -c:a libmp3lame "$work/f.mp3"
    sox "$work/src.wav" "$work/f.flac"
    for f in src.wav f.flac f.ogg f.opus f.m4a f.mp3; do
      must "$VMM" info --json "$work/$f"
      cp "$work/out" "$work/info.json"
      must "$VMM" convert "$work/$f" "$work/read.wav" --quiet
      must "$VMM" info --json "$work/read.wav"
      python3 - "$work/info.json" "$work/out" "$f" <<'PY' || fail "vmm info and the reader disagree on $f"
import json, sys
stated = json.load(open(sys.argv[1]))[0]["audio"]
read = json.load(open(sys.argv[2]))[0]["audio"]["samples"]
assert stated["samplesExact"] is True, f"{sys.argv[3]}: the count is not exact: {stated}"
assert stated["samples"] == read, f"{sys.argv[3]}: vmm info says {stated['samples']}, the reader delivers {read}"
PY
    done
    ;;
  rotation)
    # A portrait phone video: landscape pictures and a display matrix that
    # turns them. vmm info gives the upright size and names the turn.
    must "$VMM" make-pattern "$work/p.mp4" --frames 3 --width 64 --height 48
    ffmpeg -v error -i "$work/p.mp4" -c copy -metadata:s:v:0 rotate=270 "$work/turned.mp4"
    must "$VMM" info "$work/turned.mp4"
    for want in "width *48 px" "height *64 px" "rotation *90 degrees clockwise"; do
      grep -Eq "$want" "$work/out" || fail "no '$want' in: $(cat "$work/out")"
    done
    must "$VMM" info --json "$work/p.mp4"
    grep -q '"rotation": 0' "$work/out" || fail "an unturned video names no rotation 0: $(cat "$work/out")"
    ;;
  *) fail "unknown case $1" ;;
esac
echo "ok"
