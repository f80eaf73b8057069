#!/usr/bin/python3
"""The Python package against soundfile, PyAV and OpenCV, side by side in one run.

    PYTHONPATH=build/python /usr/bin/python3 bench/python_peers.py [--quick] [--fresh] [--media DIR] [--markdown FILE]

Needs python3-soundfile, python3-av and python3-opencv (Debian packages:
`scripts/install-deps bench/python-packages.txt`) and ffmpeg. Makes its
media with ffmpeg (a 10-minute stereo WAV and FLAC, 720p H.264), then times, alternately, each reader turning the file into arrays,
and prints the medians with the ratios and the targets: audio at most 1.0x
soundfile's `read`, video at least 1.5x the frame rate of PyAV's
`to_ndarray(format='rgb24')` loop and of OpenCV's `VideoCapture.read`. Then
it counts frames: ours against ffprobe's decode and OpenCV's
`CAP_PROP_FRAME_COUNT`, on files whose containers state no count or a wrong
one.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import vennetmultimedia as vmm

FF = ["ffmpeg", "-nostdin", "-v", "error", "-y"]


def parse_args():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--quick", action="store_true", help="short media, one repetition")
    p.add_argument("--reps", type=int, help="repetitions per reader (default 5; quick: 1)")
    p.add_argument("--media", help="make the media in this folder and keep it (reused when present)")
    p.add_argument("--markdown", help="also write the tables to this file, as Markdown")
    p.add_argument("--fresh", action="store_true", help="time each run in an interpreter of its own")
    return p.parse_args()


def make(path, *arguments):
    if not os.path.exists(path):
        subprocess.run([*FF, *arguments, path], check=True)
    return path


def make_media(folder, quick):
    seconds = 10 if quick else 600
    frames = 30 if quick else 300
    expr = "0.4*sin(2*PI*440*t)+0.2*sin(2*PI*(220+40*t/600)*t)+0.05*sin(2*PI*5000*t)"
    wav = make(os.path.join(folder, f"tone{seconds}.wav"), "-f", "lavfi", "-i",
               f"aevalsrc={expr}|{expr}:s=48000:d={seconds}", "-c:a", "pcm_s16le")
    flac = make(os.path.join(folder, f"tone{seconds}.flac"), "-i", wav, "-c:a", "flac")
    h264 = make(os.path.join(folder, f"clip{frames}.mp4"), "-f", "lavfi", "-i",
                "testsrc2=size=1280x720:rate=30", "-frames:v", str(frames), "-pix_fmt", "yuv420p",
                "-c:v", "libx264", "-preset", "medium", "-crf", "23")
    return {"wav": wav, "flac": flac, "h264": h264}


# --- the readers -------------------------------------------------------------


def ours_audio(path, dtype):
    data, _ = vmm.read_audio(path, dtype=dtype)
    return data.shape[0], float(data[::997].astype(np.float64).sum())


def soundfile_audio(path, dtype):
    import soundfile

    data, _ = soundfile.read(path, dtype=dtype)
    return data.shape[0], float(data[::997].astype(np.float64).sum())


def ours_video(path):
    n, total = 0, 0
    with vmm.VideoReader(path) as video:
        for frame in video:
            n += 1
            total += int(frame[::97, ::89].sum())
    return n, total


def ours_stack(path):
    frames = vmm.read_video(path)
    return len(frames), int(frames[:, ::97, ::89].astype(np.int64).sum())


def pyav_video(path):
    import av

    n, total = 0, 0
    with av.open(path) as container:
        for frame in container.decode(video=0):
            array = frame.to_ndarray(format="rgb24")
            n += 1
            total += int(array[::97, ::89].sum())
    return n, total


def opencv_video(path):
    import cv2

    capture = cv2.VideoCapture(path)
    n, total = 0, 0
    while True:
        ok, frame = capture.read()
        if not ok:
            break
        n += 1
        total += int(frame[::97, ::89].sum())
    capture.release()
    return n, total


def timed(function, *arguments):
    start = time.perf_counter()
    cpu = time.process_time()
    result = function(*arguments)
    return time.perf_counter() - start, time.process_time() - cpu, result


# Each run in an interpreter of its own: the call alone is timed, after the
# modules are imported, so that no reader inherits another's allocator state
# or warmed caches of its own.
FRESH_CHILD = """
import json, sys
sys.path.insert(0, sys.argv[1])
import numpy, soundfile, av, cv2
import python_peers as bench
function = getattr(bench, sys.argv[2])
wall, cpu, result = bench.timed(function, *json.loads(sys.argv[3]))
print(json.dumps([wall, cpu, result]))
"""

FRESH = False


def timed_fresh(function, *arguments):
    done = subprocess.run([sys.executable, "-c", FRESH_CHILD, os.path.dirname(os.path.abspath(__file__)),
                           function.__name__, json.dumps(arguments)], check=True, capture_output=True, text=True)
    wall, cpu, result = json.loads(done.stdout)
    return wall, cpu, tuple(result)


def compare(name, candidates, reps):
    """Runs the candidates alternately `reps` times; returns {label: (wall, cpu, result)} medians."""
    runs = {label: [] for label, _ in candidates}
    for rep in range(reps):
        # The order turns each time: a run right after another's reuses
        # memory that one just gave back (huge pages free or not), and that
        # moved a 10-minute WAV read by up to 4x either way.
        for label, call in (candidates if rep % 2 == 0 else candidates[::-1]):
            runs[label].append((timed_fresh if FRESH else timed)(*call))
    out = {}
    for label, values in runs.items():
        out[label] = (statistics.median(v[0] for v in values), statistics.median(v[1] for v in values),
                      values[-1][2])
    return out


def audio_rows(media, reps):
    rows = []
    for kind in ("wav", "flac"):
        for dtype in ("int16", "float32", "float64"):
            ours_dtype = None if dtype == "int16" else dtype
            r = compare(f"{kind} {dtype}", [
                ("ours", (ours_audio, media[kind], ours_dtype)),
                ("soundfile", (soundfile_audio, media[kind], dtype)),
            ], reps)
            frames = r["ours"][2][0]
            same = r["ours"][2] == r["soundfile"][2]
            ratio = r["ours"][0] / r["soundfile"][0]
            rows.append((f"{kind} stereo {frames / 48000 / 60:.0f} min -> {dtype}", r["ours"][0], r["soundfile"][0],
                         ratio, "<= 1.0x", ratio <= 1.0,
                         f"{'same samples' if same else 'DIFFERENT samples'}; cpu {r['ours'][1]:.3f} s vs "
                         f"{r['soundfile'][1]:.3f} s"))
    return rows


def video_rows(media, reps):
    r = compare("h264", [
        ("ours", (ours_video, media["h264"])),
        ("ours read_video", (ours_stack, media["h264"])),
        ("pyav", (pyav_video, media["h264"])),
        ("opencv", (opencv_video, media["h264"])),
    ], reps)
    frames = r["ours"][2][0]
    fps = {label: r[label][2][0] / r[label][0] for label in r}
    rows = []
    for peer in ("pyav", "opencv"):
        ratio = fps["ours"] / fps[peer]
        rows.append((f"720p H.264 {frames} frames, fps vs {peer}", fps["ours"], fps[peer], ratio, ">= 1.5x",
                     ratio >= 1.5, f"cpu {r['ours'][1]:.2f} s vs {r[peer][1]:.2f} s; frames {r['ours'][2][0]} vs "
                     f"{r[peer][2][0]}; read_video (one array) {fps['ours read_video']:.1f} fps"))
    return rows


def count_rows(folder):
    """Frame counts where containers say nothing or something else."""
    import cv2

    base = "testsrc2=size=320x240:rate=25"
    files = {
        # Variable rate in Matroska (50 frames at 25 fps, then 50 at 5 fps):
        # OpenCV multiplies the duration by the base rate.
        "mkv, variable rate, 100 frames": make(os.path.join(folder, "vfr.mkv"), "-f", "lavfi", "-i", base,
                                               "-frames:v", "100", "-vf",
                                               "setpts='if(lt(N,50),N/25,2+(N-50)/5)/TB'", "-fps_mode",
                                               "passthrough", "-c:v", "libx264", "-pix_fmt", "yuv420p"),
        # Audio longer than the video: the container's duration is the audio's.
        "mkv, 4 s video, 8 s audio": make(os.path.join(folder, "longaudio.mkv"), "-f", "lavfi", "-i",
                                          base + ":d=4", "-f", "lavfi", "-i", "sine=d=8", "-c:v", "libx264",
                                          "-pix_fmt", "yuv420p", "-c:a", "aac"),
        # An H.264 elementary stream states no duration at all.
        "raw .h264, 100 frames": make(os.path.join(folder, "clip.h264"), "-f", "lavfi", "-i", base,
                                      "-frames:v", "100", "-c:v", "libx264", "-pix_fmt", "yuv420p"),
        # A timestamp gap in MP4 (two frames' worth): the sample table holds 98.
        "mp4, 100 frames with a gap": make(os.path.join(folder, "gap.mp4"), "-f", "lavfi", "-i", base,
                                           "-frames:v", "100", "-c:v", "libx264", "-pix_fmt", "yuv420p",
                                           "-bsf:v", "setts=ts=TS*1+if(gte(N\\,50)\\,2000\\,0)"),
    }
    rows = []
    for label, path in files.items():
        probe = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                "stream=nb_read_frames", "-of", "csv=p=0", path], capture_output=True, text=True)
        truth = int(probe.stdout.strip())
        info = vmm.info(path).video
        with vmm.VideoReader(path) as video:
            read = sum(1 for _ in video)
        capture = cv2.VideoCapture(path)
        opencv = int(capture.get(cv2.CAP_PROP_FRAME_COUNT))
        capture.release()
        rows.append((label, truth, info.frames, info.frames_exact, read, opencv))
    return rows


def write_markdown(path, reps, load, audio, video, counts):
    with open(path, "w") as out:
        out.write(f"{reps} repetitions, medians of alternating runs{' in fresh interpreters' if FRESH else ''}; "
                  f"load average {load:.1f} before the run, "
                  f"{os.getloadavg()[0]:.1f} after.\n\n")
        out.write("| task | ours | peer | ratio | target | met | note |\n|---|---:|---:|---:|---|---|---|\n")
        for task, ours, peer, ratio, target, met, note in audio:
            out.write(f"| {task} | {ours:.3f} s | {peer:.3f} s | {ratio:.2f} | {target} | {'yes' if met else '**no**'} "
                      f"| {note} |\n")
        for task, ours, peer, ratio, target, met, note in video:
            out.write(f"| {task} | {ours:.1f} fps | {peer:.1f} fps | {ratio:.2f} | {target} | "
                      f"{'yes' if met else '**no**'} | {note} |\n")
        out.write("\n| file | frames decoded (ffprobe) | ours stated | exact | ours read | OpenCV's count |\n"
                  "|---|---:|---:|---|---:|---:|\n")
        for label, truth, ours, exact, read, opencv in counts:
            out.write(f"| {label} | {truth} | {ours if ours is not None else '-'} | {exact} | {read} | {opencv} |\n")


def main():
    global FRESH
    args = parse_args()
    reps = args.reps or (1 if args.quick else 5)
    FRESH = args.fresh
    for module in ("soundfile", "av", "cv2"):
        try:
            __import__(module)
        except ImportError:
            sys.exit(f"python_peers: {module} is missing (scripts/install-deps bench/python-packages.txt)")
    folder = args.media or tempfile.mkdtemp(prefix="vmm-pybench-")
    os.makedirs(folder, exist_ok=True)
    try:
        media = make_media(folder, args.quick)
        load = os.getloadavg()[0]
        print(f"vennetmultimedia {vmm.__version__} from {os.path.dirname(vmm.__file__)}; {reps} repetitions, "
              f"medians{', each run in a fresh interpreter' if FRESH else ''}; load average {load:.1f} before")
        print()
        audio, video = audio_rows(media, reps), video_rows(media, reps)
        counts = count_rows(folder)
        print(f"{'task':44} {'ours':>10} {'peer':>10} {'ratio':>7} {'target':>8}  met  note")
        for task, ours, peer, ratio, target, met, note in audio:
            print(f"{task:44} {ours:9.3f}s {peer:9.3f}s {ratio:6.2f}x {target:>8}  {'yes' if met else 'NO ':3}  {note}")
        for task, ours, peer, ratio, target, met, note in video:
            print(f"{task:44} {ours:6.1f} fps {peer:6.1f} fps {ratio:5.2f}x {target:>8}  {'yes' if met else 'NO ':3}  {note}")
        print()
        print(f"{'file':34} {'decoded':>8} {'ours':>6} {'exact':>6} {'ours read':>10} {'OpenCV count':>13}")
        for label, truth, ours, exact, read, opencv in counts:
            print(f"{label:34} {truth:8} {ours if ours is not None else '-':>6} {str(exact):>6} {read:10} {opencv:13}")
        if args.markdown:
            write_markdown(args.markdown, reps, load, audio, video, counts)
    finally:
        if not args.media:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
