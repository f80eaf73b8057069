#!/usr/bin/env bash
# The PNGs of vmm waveform, frame and contact open with libpng, have the
# stated size and show what they should.
# Usage: picture_test.sh CASE
source "$(dirname "$0")/testlib.sh"

wave_colour=30,90,170  # the waveform's drawing colour

case "${1:?case}" in
  waveform)
    must "$VMM" make-tone "$work/t.wav" --seconds 1 --channels 2
    must "$VMM" waveform "$work/t.wav" "$work/w.png" --width 640 --height 200
    must "$PNG_CHECK" "$work/w.png" --size 640x200 --not-blank --colour-extent "$wave_colour"
    read -r rows columns < <(sed -n 2p "$work/out")
    # A loud tone fills most of both lanes, in every column.
    (( columns >= 630 )) || fail "the waveform covers only $columns of 640 columns"
    (( rows >= 120 )) || fail "the waveform spans only $rows rows"
    must "$VMM" waveform "$work/t.wav" "$work/default.png"
    must "$PNG_CHECK" "$work/default.png" --size 1200x300
    ;;
  waveform_silence)
    # Silence draws only the zero line of each lane.
    sox -n -r 8000 -c 2 -b 16 "$work/s.wav" trim 0 0.5
    must "$VMM" waveform "$work/s.wav" "$work/s.png" --width 300 --height 120
    must "$PNG_CHECK" "$work/s.png" --size 300x120 --colour-extent "$wave_colour"
    read -r rows columns < <(sed -n 2p "$work/out")
    (( rows == 2 && columns == 300 )) || fail "silence drew $rows rows and $columns columns, expected 2 and 300"
    ;;
  frame)
    # Frame 7 of the pattern as ffmpeg decodes it, pixel for pixel.
    must "$VMM" make-pattern "$work/p.avi" --frames 12 --width 120 --height 90
    must "$VMM" frame "$work/p.avi" 7 "$work/f7.png"
    ffmpeg -v error -i "$work/p.avi" -vf "select=eq(n\,7)" -frames:v 1 -pix_fmt rgb24 "$work/ref7.png"
    must "$PNG_CHECK" "$work/f7.png" --size 120x90 --compare "$work/ref7.png"
    # Another frame differs: the square moves.
    must "$VMM" frame "$work/p.avi" 0 "$work/f0.png"
    run "$PNG_CHECK" "$work/f0.png" --compare "$work/ref7.png"
    [[ $status -ne 0 ]] || fail "frames 0 and 7 are the same picture"
    ;;
  frame_gray)
    must "$VMM" make-pattern "$work/g.mj2" --frames 4 --width 50 --height 30 --gray
    must "$VMM" frame "$work/g.mj2" 3 "$work/f.png"
    ffmpeg -v error -i "$work/g.mj2" -vf "select=eq(n\,3)" -frames:v 1 -pix_fmt rgb24 "$work/ref.png"
    must "$PNG_CHECK" "$work/f.png" --size 50x30 --compare "$work/ref.png"
    ;;
  contact)
    # 5 of 20 frames in rows of 3, 80 pixels wide: 3x80 + 4x4 by 2x53 + 3x4.
    must "$VMM" make-pattern "$work/p.avi" --frames 20 --width 96 --height 64
    must "$VMM" contact "$work/p.avi" "$work/c.png" --columns 3 --count 5 --thumb-width 80
    must "$PNG_CHECK" "$work/c.png" --size 256x118 --not-blank
    # Defaults: 12 frames in rows of 4 at the frame's own width (below 240).
    must "$VMM" contact "$work/p.avi" "$work/d.png"
    must "$PNG_CHECK" "$work/d.png" --size 404x208
    # More frames asked than there are: each frame once.
    must "$VMM" make-pattern "$work/short.avi" --frames 2 --width 40 --height 20
    must "$VMM" contact "$work/short.avi" "$work/s.png" --count 9
    must "$PNG_CHECK" "$work/s.png" --size 92x28
    ;;
  frame_seek)
    # H.264 with B-frames: frame 37 by index and by time is frame 37 of
    # ffmpeg's whole decode, though the file is read from a key frame on.
    ffmpeg -v error -f lavfi -i testsrc2=size=96x64:rate=25 -frames:v 60 -c:v libx264 -bf 3 -g 12 \
      -pix_fmt yuv420p "$work/b.mp4"
    ffmpeg -v error -i "$work/b.mp4" -vf "select=eq(n\,37)" -frames:v 1 -pix_fmt rgb24 "$work/ref.png"
    must "$VMM" frame "$work/b.mp4" 37 "$work/i.png"
    grep -q "frame 37 at 1.480000 s" "$work/out" || fail "frame 37 is not said to be at 1.48 s: $(cat "$work/out")"
    must "$PNG_CHECK" "$work/i.png" --size 96x64 --compare "$work/ref.png"
    must "$VMM" frame "$work/b.mp4" "$work/t.png" --time 1.5
    grep -q "frame 37 at" "$work/out" || fail "--time 1.5 did not show frame 37: $(cat "$work/out")"
    must "$PNG_CHECK" "$work/t.png" --compare "$work/ref.png"
    must "$VMM" frame "$work/b.mp4" 59 "$work/last.png"
    run "$VMM" frame "$work/b.mp4" 60 "$work/none.png"
    [[ $status -eq 1 ]] || fail "frame 60 of 60 exited $status, expected 1"
    grep -q "has 60 frames; there is no frame 60" "$work/err" || fail "message: $(cat "$work/err")"
    [[ ! -e "$work/none.png" ]] || fail "a picture was written for a frame that is not there"
    run "$VMM" frame "$work/b.mp4" "$work/late.png" --time 30
    [[ $status -eq 1 ]] || fail "--time after the end exited $status, expected 1"
    grep -q "ends before 30 s" "$work/err" || fail "message: $(cat "$work/err")"
    run "$VMM" frame "$work/b.mp4" 3 "$work/x.png" --time 1
    [[ $status -eq 2 ]] || fail "INDEX with --time exited $status, expected 2"
    ;;
  *) fail "unknown case $1" ;;
esac
echo "ok"
