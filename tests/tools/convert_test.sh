#!/usr/bin/env bash
# vmm convert: exact round trips through the lossless formats, sensible
# results through the lossy ones, judged by decoders we did not write.
# Usage: convert_test.sh CASE
source "$(dirname "$0")/testlib.sh"

# same_audio A B: sox decodes both to the same samples.
same_audio() {
  raw_audio "$1" "$work/a.raw"
  raw_audio "$2" "$work/b.raw"
  [[ -s "$work/a.raw" ]] || fail "$1 decodes to nothing"
  cmp -s "$work/a.raw" "$work/b.raw" || fail "$1 and $2 differ sample for sample"
}

# same_video A B PIXFMT: ffmpeg decodes both to the same pixels.
same_video() {
  raw_video "$1" "$work/a.yuv" "$3"
  raw_video "$2" "$work/b.yuv" "$3"
  [[ -s "$work/a.yuv" ]] || fail "$1 decodes to nothing"
  cmp -s "$work/a.yuv" "$work/b.yuv" || fail "$1 and $2 differ pixel for pixel"
}

expect_probe() {  # expect_probe FILE STREAM ENTRY VALUE
  local got
  got=$(probe "$1" "$2" "$3")
  [[ "$got" == "$4" ]] || fail "$1: $3 is '$got', expected '$4'"
}

case "${1:?case}" in
  wav_flac_wav_16)
    must "$VMM" make-tone "$work/t.wav" --seconds 1 --rate 44100 --channels 2
    must "$VMM" convert "$work/t.wav" "$work/t.flac" --quiet
    expect_probe "$work/t.flac" a:0 codec_name flac
    same_audio "$work/t.wav" "$work/t.flac"
    must "$VMM" convert "$work/t.flac" "$work/back.wav" --quiet
    expect_probe "$work/back.wav" a:0 codec_name pcm_s16le
    same_audio "$work/t.wav" "$work/back.wav"
    ;;
  wav_flac_wav_24)
    must "$VMM" make-tone "$work/t.wav" --seconds 0.5 --rate 48000 --channels 3 --bits 24
    expect_probe "$work/t.wav" a:0 codec_name pcm_s24le
    must "$VMM" convert "$work/t.wav" "$work/t.flac" --quiet
    expect_probe "$work/t.flac" a:0 bits_per_raw_sample 24
    must "$VMM" convert "$work/t.flac" "$work/back.wav" --quiet
    same_audio "$work/t.wav" "$work/back.wav"
    ;;
  wav_bits)
    # --bits chooses the stored type; values survive within its resolution.
    must "$VMM" make-tone "$work/t.wav" --seconds 0.3 --channels 1
    must "$VMM" convert "$work/t.wav" "$work/t32.wav" --bits 32 --quiet
    expect_probe "$work/t32.wav" a:0 codec_name pcm_s32le
    must "$VMM" convert "$work/t.wav" "$work/tf.wav" --type single --quiet
    expect_probe "$work/tf.wav" a:0 codec_name pcm_f32le
    # 16-bit samples widened to 32 bits and back are unchanged.
    must "$VMM" convert "$work/t32.wav" "$work/back.wav" --bits 16 --quiet
    same_audio "$work/t.wav" "$work/back.wav"
    ;;
  flac_8bit)
    # FLAC has no unsigned samples: 8 bits there are signed, in WAV unsigned.
    must "$VMM" make-tone "$work/t.wav" --seconds 0.3 --rate 22050 --channels 2
    must "$VMM" convert "$work/t.wav" "$work/t8.flac" --bits 8 --quiet
    expect_probe "$work/t8.flac" a:0 bits_per_raw_sample 8
    must "$VMM" convert "$work/t.wav" "$work/t8.wav" --bits 8 --quiet
    expect_probe "$work/t8.wav" a:0 codec_name pcm_u8
    # The same 8-bit values, one stored unsigned and one signed.
    sox "$work/t8.wav" -t raw -e signed -b 16 "$work/a.raw"
    sox "$work/t8.flac" -t raw -e signed -b 16 "$work/b.raw"
    [[ -s "$work/a.raw" ]] || fail "t8.wav decodes to nothing"
    cmp -s "$work/a.raw" "$work/b.raw" || fail "t8.wav and t8.flac differ sample for sample"
    ;;
  wav_ogg)
    must "$VMM" make-tone "$work/t.wav" --seconds 1 --rate 44100 --channels 2
    must "$VMM" convert "$work/t.wav" "$work/t.ogg" --quality 0.6 --quiet
    expect_probe "$work/t.ogg" a:0 codec_name vorbis
    expect_probe "$work/t.ogg" a:0 channels 2
    expect_probe "$work/t.ogg" a:0 sample_rate 44100
    # Back to WAV through our reader: the same length, to a block.
    must "$VMM" convert "$work/t.ogg" "$work/back.wav" --quiet
    n=$(soxi -s "$work/back.wav")
    (( n >= 44100 - 1024 && n <= 44100 + 1024 )) || fail "ogg round trip has $n samples, expected about 44100"
    ;;
  wav_m4a)
    must "$VMM" make-tone "$work/t.wav" --seconds 1 --rate 48000 --channels 2
    must "$VMM" convert "$work/t.wav" "$work/t.m4a" --bitrate 96000 --quiet
    expect_probe "$work/t.m4a" a:0 codec_name aac
    expect_probe "$work/t.m4a" a:0 channels 2
    rate=$(probe "$work/t.m4a" a:0 bit_rate)
    (( rate > 48000 && rate < 160000 )) || fail "m4a bit rate $rate, asked for 96000"
    ;;
  avi_mj2_avi)
    must "$VMM" make-pattern "$work/p.avi" --frames 12 --width 80 --height 60
    expect_probe "$work/p.avi" v:0 codec_name rawvideo
    must "$VMM" convert "$work/p.avi" "$work/p.mj2" --lossless --quiet
    expect_probe "$work/p.mj2" v:0 codec_name jpeg2000
    same_video "$work/p.avi" "$work/p.mj2" rgb24
    must "$VMM" convert "$work/p.mj2" "$work/back.avi" --quiet
    same_video "$work/p.avi" "$work/back.avi" rgb24
    ;;
  gray_avi_mj2)
    must "$VMM" make-pattern "$work/g.avi" --frames 6 --width 64 --height 48 --gray
    must "$VMM" convert "$work/g.avi" "$work/g.mj2" --quiet
    same_video "$work/g.avi" "$work/g.mj2" gray
    ;;
  avi_mp4)
    # Odd height: the writer pads MPEG-4 frames; the picture must still match.
    must "$VMM" make-pattern "$work/p.avi" --frames 24 --width 96 --height 71 --rate 24
    must "$VMM" convert "$work/p.avi" "$work/p.mp4" --quiet
    grep -q "96x71 is written as 96x72" "$work/err" || fail "the padding is not said: $(cat "$work/err")"
    expect_probe "$work/p.mp4" v:0 codec_name h264
    expect_probe "$work/p.mp4" v:0 width 96
    frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of default=nw=1:nk=1 "$work/p.mp4")
    [[ "$frames" == 24 ]] || fail "p.mp4 has $frames frames, expected 24"
    ffmpeg -v error -y -i "$work/p.mp4" -vf "format=rgb24,crop=96:71:0:0" -c:v rawvideo "$work/crop.nut"
    value=$(psnr "$work/crop.nut" "$work/p.avi")
    echo "p.mp4: PSNR $value dB"
    at_least "$value" 25 || fail "p.mp4 is too far from the pattern: PSNR $value dB"
    ;;
  lossy_mj2)
    must "$VMM" make-pattern "$work/p.avi" --frames 6 --width 128 --height 96
    must "$VMM" convert "$work/p.avi" "$work/lossless.mj2" --quiet
    must "$VMM" convert "$work/p.avi" "$work/lossy.mj2" --lossy --compression-ratio 20 --quiet
    (( $(stat -c %s "$work/lossy.mj2") < $(stat -c %s "$work/lossless.mj2") )) || fail "lossy .mj2 is not smaller"
    value=$(psnr "$work/lossy.mj2" "$work/p.avi")
    echo "lossy.mj2: PSNR $value dB"
    at_least "$value" 25 || fail "lossy.mj2 is too far from the pattern: PSNR $value dB"
    ;;
  mjpeg_avi)
    must "$VMM" make-pattern "$work/p.avi" --frames 6 --width 128 --height 96
    must "$VMM" convert "$work/p.avi" "$work/m.avi" --mjpeg --quality 90 --quiet
    expect_probe "$work/m.avi" v:0 codec_name mjpeg
    value=$(psnr "$work/m.avi" "$work/p.avi")
    echo "m.avi: PSNR $value dB"
    at_least "$value" 25 || fail "m.avi is too far from the pattern: PSNR $value dB"
    ;;
  soundtrack)
    # A video file's sound to audio, and its pictures to video.
    ffmpeg -v error -f lavfi -i "testsrc=size=64x48:rate=10:duration=1" \
      -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=1" \
      -c:v mpeg4 -c:a aac -shortest "$work/av.mp4"
    must "$VMM" convert "$work/av.mp4" "$work/sound.wav" --quiet
    expect_probe "$work/sound.wav" a:0 sample_rate 22050
    expect_probe "$work/sound.wav" a:0 channels 1
    n=$(soxi -s "$work/sound.wav")
    (( n >= 22050 - 2048 && n <= 22050 + 2048 )) || fail "sound track has $n samples, expected about 22050"
    must "$VMM" convert "$work/av.mp4" "$work/pictures.avi" --quiet
    expect_probe "$work/pictures.avi" v:0 width 64
    grep -q "sound track of '$work/av.mp4' is not written" "$work/err" || fail "the dropped sound is not said"
    # Pictures without sound: nothing to say.
    must "$VMM" convert "$work/pictures.avi" "$work/again.avi" --quiet
    [[ ! -s "$work/err" ]] || fail "a note for a file without sound: $(cat "$work/err")"
    # An .mp4 with sound only is taken as audio.
    must "$VMM" make-tone "$work/tone.mp4" --seconds 0.5
    must "$VMM" convert "$work/tone.mp4" "$work/tone.wav" --quiet
    expect_probe "$work/tone.wav" a:0 channels 2
    ;;
  trim_audio)
    # Sample-exact parts: the samples sox cuts at the same places.
    must "$VMM" make-tone "$work/t.wav" --seconds 2 --rate 44100 --channels 2
    must "$VMM" convert "$work/t.wav" "$work/flac.flac" --quiet
    must "$VMM" convert "$work/t.wav" "$work/d.wav" --start 0.5 --duration 0.25 --quiet
    sox "$work/t.wav" "$work/ref.wav" trim 22050s 11025s
    expect_probe "$work/d.wav" a:0 duration_ts 11025
    same_audio "$work/ref.wav" "$work/d.wav"
    must "$VMM" convert "$work/flac.flac" "$work/e.wav" --start 1.2 --end 1.9 --quiet
    sox "$work/t.wav" "$work/ref.wav" trim 52920s =83790s
    same_audio "$work/ref.wav" "$work/e.wav"
    # An end past the file keeps the rest.
    must "$VMM" convert "$work/t.wav" "$work/r.wav" --start 1.5 --end 99 --quiet
    sox "$work/t.wav" "$work/ref.wav" trim 66150s
    same_audio "$work/ref.wav" "$work/r.wav"
    run "$VMM" convert "$work/t.wav" "$work/x.wav" --start 1 --end 0.5
    [[ $status -eq 2 ]] || fail "an end before the start exited $status, expected 2"
    run "$VMM" convert "$work/t.wav" "$work/x.wav" --duration 1 --end 0.5
    [[ $status -eq 2 ]] || fail "--duration with --end exited $status, expected 2"
    ;;
  trim_video)
    # frames_between IN FIRST LAST OUT: ffmpeg's decode of frames FIRST to LAST, as rgb24.
    frames_between() {
      ffmpeg -v error -y -i "$1" -vf "select=between(n\,$2\,$3)" -fps_mode passthrough -f rawvideo -pix_fmt rgb24 "$4"
    }
    # At 24 frames per second, 0.5 s to 1.0 s is frames 12 to 23.
    must "$VMM" make-pattern "$work/p.avi" --frames 30 --width 48 --height 32
    must "$VMM" convert "$work/p.avi" "$work/t.avi" --start 0.5 --end 1.0 --quiet
    expect_probe "$work/t.avi" v:0 nb_frames 12
    frames_between "$work/p.avi" 12 23 "$work/ref.raw"
    raw_video "$work/t.avi" "$work/t.raw" rgb24
    cmp -s "$work/ref.raw" "$work/t.raw" || fail "frames 12 to 23 differ"
    # A start between two frames begins with the one shown then.
    must "$VMM" convert "$work/p.avi" "$work/u.avi" --start 0.51 --duration 0.1 --quiet
    expect_probe "$work/u.avi" v:0 nb_frames 3
    frames_between "$work/p.avi" 12 14 "$work/ref.raw"
    raw_video "$work/u.avi" "$work/u.raw" rgb24
    cmp -s "$work/ref.raw" "$work/u.raw" || fail "frames 12 to 14 differ"
    ;;
  from_pipe)
    # Standard input and a named pipe are read as the same bytes in a file
    # (each pipe copied once to TMPDIR for the tool's several looks) and the
    # copies are gone afterwards.
    mkdir "$work/tmp"
    export TMPDIR="$work/tmp"
    must "$VMM" make-tone "$work/t.wav" --seconds 0.5 --rate 44100 --channels 2
    must "$VMM" convert "$work/t.wav" "$work/t.flac" --quiet
    run bash -c 'cat "$1" | "$2" convert /dev/stdin "$3" --quiet' _ "$work/t.flac" "$VMM" "$work/piped.wav"
    [[ $status -eq 0 ]] || fail "convert from standard input exited $status: $(cat "$work/err")"
    same_audio "$work/t.wav" "$work/piped.wav"
    must "$VMM" make-pattern "$work/p.avi" --frames 6 --width 64 --height 48
    mkfifo "$work/fifo.avi"
    cat "$work/p.avi" >"$work/fifo.avi" &
    must timeout 60 "$VMM" convert "$work/fifo.avi" "$work/back.mj2" --quiet
    wait
    same_video "$work/p.avi" "$work/back.mj2" rgb24
    # Into a pipe: its reader gets the finished file, and a pipe whose
    # reader leaves early fails the convert without removing the pipe.
    mkfifo "$work/out.wav"
    cat "$work/out.wav" >"$work/got.wav" &
    must timeout 60 "$VMM" convert "$work/t.flac" "$work/out.wav" --quiet
    wait
    cmp -s "$work/got.wav" "$work/piped.wav" || fail "the pipe's reader got other bytes than the file"
    head -c 100 "$work/out.wav" >/dev/null &
    run timeout 60 "$VMM" convert "$work/t.flac" "$work/out.wav" --quiet
    wait
    [[ $status -eq 1 ]] || fail "a pipe closed early gave exit $status: $(cat "$work/err")"
    grep -q "out.wav" "$work/err" || fail "the message does not name the pipe: $(cat "$work/err")"
    [[ -p "$work/out.wav" ]] || fail "the pipe was removed"
    run bash -c 'head -c 5000 /dev/urandom | "$1" info /dev/stdin' _ "$VMM"
    [[ $status -eq 1 ]] || fail "noise on standard input exited $status"
    grep -q "/dev/stdin" "$work/err" || fail "the message does not name /dev/stdin: $(cat "$work/err")"
    ! grep -q "vennet-pipe" "$work/err" || fail "the message names the copy: $(cat "$work/err")"
    [[ -z "$(ls -A "$work/tmp")" ]] || fail "copies left behind: $(ls "$work/tmp")"
    ;;
  *) fail "unknown case $1" ;;
esac
echo "ok"
