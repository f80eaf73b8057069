# Shared by the vmm tests. Expects VMM (the tool) and PNG_CHECK in the
# environment; each test works in its own temporary folder.
set -euo pipefail
: "${VMM:?VMM must name the vmm executable}"
: "${PNG_CHECK:?PNG_CHECK must name the png_check executable}"
work=$(mktemp -d "${TMPDIR:-/tmp}/vmm-test.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# run CMD...: runs CMD, stdout to $work/out, stderr to $work/err, status in $status.
run() {
  set +e
  "$@" >"$work/out" 2>"$work/err"
  status=$?
  set -e
}

# must CMD...: runs CMD and fails the test unless it succeeds.
must() {
  run "$@"
  [[ $status -eq 0 ]] || fail "'$*' exited $status: $(cat "$work/err")"
}

# Raw samples of an audio file as sox decodes them, at their stored depth.
raw_audio() {
  sox "$1" -t raw "$2"
}

# Frames of a video file as ffmpeg decodes them, in the given pixel format.
raw_video() {
  ffmpeg -v error -y -i "$1" -f rawvideo -pix_fmt "$3" "$2"
}

# probe FILE STREAM ENTRY: one value that ffprobe reports.
probe() {
  ffprobe -v error -select_streams "$2" -show_entries "stream=$3" -of default=nw=1:nk=1 "$1" | head -1
}

# PSNR of a decoded video against a reference (average over the frames).
psnr() {  # prints the average PSNR in dB
  ffmpeg -v info -i "$1" -i "$2" -lavfi "[0:v]format=rgb24[a];[1:v]format=rgb24[b];[a][b]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR.* average:\([0-9.inf]*\).*/\1/p' | tail -1
}

# at_least A B: A >= B for decimal numbers ("inf" counts as large).
at_least() {
  awk -v a="$1" -v b="$2" 'BEGIN { if (a == "inf") exit 0; exit !(a + 0 >= b + 0) }'
}
