#!/usr/bin/env bash
# Bad arguments and unreadable files: the documented exit code, and on
# standard error the library's identifier and message where it failed.
source "$(dirname "$0")/testlib.sh"

must "$VMM" make-tone "$work/tone.wav" --seconds 0.2
must "$VMM" make-pattern "$work/pattern.avi" --frames 3 --width 32 --height 16
head -c 4096 /dev/urandom >"$work/garbage.wav"
cp "$work/garbage.wav" "$work/garbage.avi"
mkdir "$work/empty"
tone=$work/tone.wav
pattern=$work/pattern.avi

failures=0
# expect CODE REGEX CMD...: CMD exits CODE and its standard error matches REGEX.
expect() {
  local code=$1 pattern=$2
  shift 2
  run "$@"
  if [[ $status -ne $code ]] || ! grep -Eq -- "$pattern" "$work/err"; then
    echo "FAIL: '${*#"$VMM "}': exit $status (expected $code), stderr: $(cat "$work/err")" >&2
    failures=$((failures + 1))
  fi
}

# Usage errors: 2.
expect 2 "usage: vmm COMMAND" "$VMM"
expect 2 "unknown command 'transmogrify'" "$VMM" transmogrify
expect 2 "expects at least one FILE" "$VMM" info
expect 2 "expects IN and OUT" "$VMM" convert "$tone"
expect 2 "unknown option '--bogus'" "$VMM" convert "$tone" "$work/o.flac" --bogus
expect 2 "--bits must be 8, 16, 24 or 32" "$VMM" convert "$tone" "$work/o.flac" --bits 12
expect 2 "--quality must lie between" "$VMM" convert "$tone" "$work/o.ogg" --quality 7
expect 2 "--width needs a number" "$VMM" waveform "$tone" "$work/w.png" --width wide
expect 2 "--seconds needs a value" "$VMM" make-tone "$work/t.wav" --seconds
expect 2 "cannot tell the output format" "$VMM" convert "$tone" "$work/o.xyz"
expect 2 "has no lossy mode" "$VMM" convert "$tone" "$work/o.wav" --lossy
expect 2 "is a lossy format" "$VMM" convert "$tone" "$work/o.ogg" --lossless
expect 2 "applies to video only" "$VMM" convert "$tone" "$work/o.wav" --frame-rate 10
expect 2 "IN and OUT are the same file" "$VMM" convert "$tone" "$work/../$(basename "$work")/tone.wav"
expect 2 "INDEX must be a frame number" "$VMM" frame "$pattern" first "$work/f.png"
# File errors: 3, with the library's identifier where the library found it.
expect 3 "InputFileNotFound: .+" "$VMM" info "$work/missing.wav"
expect 3 "InputFileNotFound: .+" "$VMM" convert "$work/missing.wav" "$work/o.flac"
expect 3 "InputFileNotFound: .+" "$VMM" frame "$work/missing.avi" 0 "$work/f.png"
expect 3 "OutputFileLocationNotFound: .+" "$VMM" convert "$tone" "$work/no/such/folder/o.flac"
# A device to read is refused at once (it never ends).
ln -s /dev/zero "$work/zero.flac"
expect 3 "InputFileNotFound: .+ is a character device" timeout 20 "$VMM" info "$work/zero.flac"
# A temporary folder that cannot take a pipe's copy: a file error naming both.
expect 3 "'/dev/stdin': the pipe could not be copied to the temporary folder: .+/no/such/tmp" \
  bash -c 'cat "$1" | TMPDIR="$2" "$3" info /dev/stdin' _ "$tone" "$work/no/such/tmp" "$VMM"
expect 3 "OutputFileLocationNotFound: .+" "$VMM" make-pattern "$work/no/such/folder/p.avi"
expect 3 "does not exist" "$VMM" waveform "$tone" "$work/no/such/folder/w.png"
expect 3 "plug-in folder '/no/such/plugins' not found" "$VMM" info "$tone" --plugin-dir /no/such/plugins
expect 3 "VMM_PLUGIN_DIR" env VMM_PLUGIN_DIR=/no/such/plugins "$VMM" info "$tone"
# Library and media errors: 1.
expect 1 "AudioWrite: .+" "$VMM" convert "$work/garbage.wav" "$work/o.flac"
# The detail after the message names the file and the device's own error.
expect 1 "AudioWrite: [^(]+ \\(.*garbage\\.wav: vmm:audiodevice:[A-Za-z]+: .+\\)" "$VMM" convert "$work/garbage.wav" "$work/o.flac"
expect 1 "(AudioWrite|VideoWrite): .+" "$VMM" info "$work/garbage.wav"
expect 1 "VideoWrite: .+|has no video" "$VMM" frame "$work/garbage.avi" 0 "$work/f.png"
expect 1 "(Converter|Channel)CreationFailed: .+" env VMM_PLUGIN_DIR="$work/empty" "$VMM" info "$tone"
expect 1 "has no video" "$VMM" convert "$tone" "$work/o.avi"
expect 1 "there is no frame 99" "$VMM" frame "$pattern" 99 "$work/f.png"
# A conversion that fails part way leaves no output that passes for the
# whole input (half an MPEG-4 file: 14 of its 30 frames, then the error),
# and a failure before the writer opens leaves an existing output alone.
ffmpeg -v error -f lavfi -i testsrc2=size=32x16:rate=10 -frames:v 30 -c:v mpeg4 -g 1 -movflags +faststart "$work/whole.mp4"
head -c $(($(stat -c %s "$work/whole.mp4") / 2)) "$work/whole.mp4" >"$work/half.mp4"
for out in part.avi part.mp4; do
  expect 1 "Unexpected: .+" "$VMM" convert "$work/half.mp4" "$work/$out" --quiet
  [[ ! -e "$work/$out" ]] || { echo "FAIL: vmm convert left the unfinished $out" >&2; failures=$((failures + 1)); }
done
cp "$pattern" "$work/kept.avi"
expect 1 "VideoWrite: .+|has no video" "$VMM" convert "$work/garbage.avi" "$work/kept.avi"
cmp -s "$pattern" "$work/kept.avi" || { echo "FAIL: a failed open changed the existing output" >&2; failures=$((failures + 1)); }

# --help for every command: exit 0 and the usage on standard output.
for command in info convert waveform frame contact make-tone make-pattern; do
  run "$VMM" "$command" --help
  if [[ $status -ne 0 ]] || ! grep -q "^usage: vmm $command" "$work/out" || ! grep -q -- "--plugin-dir" "$work/out"; then
    echo "FAIL: vmm $command --help: exit $status, $(head -1 "$work/out")" >&2
    failures=$((failures + 1))
  fi
done
run "$VMM" --help
grep -q "exit codes: 0 success, 1 library or media error, 2 usage error, 3 file error" "$work/out" ||
  { echo "FAIL: vmm --help does not list the exit codes" >&2; failures=$((failures + 1)); }

((failures == 0)) || fail "$failures case(s) failed"
echo "ok"
