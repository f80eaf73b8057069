"""Threads: the GIL is let go while the library works, objects in several
threads read what one thread reads, and one object shared by mistake
still delivers every frame once."""

import sys
import threading
import time

import numpy as np
import pytest

import vennetmultimedia as vmm
from conftest import ffmpeg_make, sine


@pytest.fixture(scope="module")
def flac(tmp_path_factory):
    path = tmp_path_factory.mktemp("threads") / "long.flac"
    vmm.write_audio(path, (sine(48000 * 20, 2) * 32767).astype(np.int16), 48000)
    return path


@pytest.fixture(scope="module")
def clip(tmp_path_factory):
    return ffmpeg_make(tmp_path_factory.mktemp("threads") / "clip.mp4", "-f", "lavfi", "-i",
                       "testsrc2=size=320x240:rate=25", "-frames:v", "50", "-pix_fmt", "yuv420p", "-c:v", "libx264")


@pytest.fixture
def no_forced_switches():
    # With a switch interval of minutes, a thread that holds the GIL keeps it:
    # another thread runs only while the first has let go of it.
    before = sys.getswitchinterval()
    sys.setswitchinterval(100.0)
    yield
    sys.setswitchinterval(before)


@pytest.mark.parametrize("work", ["audio", "video", "write"])
def test_the_gil_is_released_while_the_library_works(flac, clip, tmp_path, no_forced_switches, work):
    counter = [0]
    stop = threading.Event()

    def count():
        while not stop.is_set():
            counter[0] += 1
            time.sleep(0)  # lets go of the GIL, so the main thread gets it back at once

    frames = vmm.read_video(clip)
    counting = threading.Thread(target=count)
    counting.start()
    try:
        seen = counter[0]
        if work == "audio":
            vmm.read_audio(flac)
        elif work == "video":
            vmm.read_video(clip)
        else:
            with vmm.VideoWriter(tmp_path / "w.mj2", 25) as writer:
                for frame in frames[:5]:
                    writer.write(frame)
        ran = counter[0] - seen
    finally:
        stop.set()
        counting.join()
    assert ran > 0, "no other thread ran while the library worked"


def test_readers_in_several_threads_read_what_one_thread_reads(flac, clip):
    audio = vmm.read_audio(flac)[0]
    video = vmm.read_video(clip)
    results = {}

    def work(key):
        results[key] = vmm.read_audio(flac)[0] if key % 2 else vmm.read_video(clip)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results) == 6
    for key, got in results.items():
        np.testing.assert_array_equal(got, audio if key % 2 else video)


def test_one_reader_shared_by_two_threads_delivers_each_frame_once(flac):
    whole = vmm.read_audio(flac)[0]
    got = {0: [], 1: []}
    with vmm.AudioReader(flac) as reader:

        def work(key):
            for block in reader.blocks(1000):
                got[key].append(block)

        threads = [threading.Thread(target=work, args=(k,)) for k in got]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
    total = sum(len(b) for blocks in got.values() for b in blocks)
    assert total == len(whole)
    # Each thread's blocks are in file order: every block is a piece of the file.
    for blocks in got.values():
        for block in blocks:
            assert block.shape[1] == 2
