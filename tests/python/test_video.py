"""Video through the package: frames against ffmpeg's rgb24 decode, handed
over without a copy, ranges, and round trips of every file type the writer
makes."""

import subprocess

import numpy as np
import pytest

import vennetmultimedia as vmm
from conftest import ffmpeg_make, ffmpeg_rgb, pattern, psnr, run

H, W = 72, 96


@pytest.fixture(scope="session")
def h264(media):
    return ffmpeg_make(media / "clip.mp4", "-f", "lavfi", "-i", f"testsrc2=size={W}x{H}:rate=25",
                       "-frames:v", "40", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-g", "10")


def test_frames_equal_ffmpegs_rgb24_decode(h264):
    reference = ffmpeg_rgb(h264, H, W)
    assert len(reference) == 40
    with vmm.VideoReader(h264) as video:
        assert (video.shape, video.dtype, video.fps, len(video)) == ((H, W, 3), np.uint8, 25.0, 40)
        frames = list(video)
    assert len(frames) == 40
    for i, (got, want) in enumerate(zip(frames, reference)):
        np.testing.assert_array_equal(got, want, err_msg=f"frame {i}")


def test_frames_dropped_as_read_come_back_whole_and_a_kept_one_outlives_its_reader(h264):
    # Each frame dropped goes back to the reader, whose device fills it with a
    # later one: scribbled over first, it must come back as ffmpeg decodes it.
    reference = ffmpeg_rgb(h264, H, W)
    with vmm.VideoReader(h264) as video:
        for i, frame in enumerate(video):
            np.testing.assert_array_equal(frame, reference[i], err_msg=f"frame {i}")
            if i == 7:
                kept = frame
            else:
                frame[:] = 255 - frame
        assert i == 39
    del video
    np.testing.assert_array_equal(kept, reference[7])


def test_frames_are_the_librarys_buffer_in_fortran_order(h264):
    with vmm.VideoReader(h264) as video:
        frame = video.read()
        stack = video.read_frames(3)
    # Owned through the capsule, not a copy NumPy made: no OWNDATA, a base
    # that is the capsule, and element (r, c, b) at r + H * (c + W * b).
    assert frame.flags.f_contiguous and not frame.flags.owndata
    assert type(frame.base).__name__ == "PyCapsule"
    assert frame.strides == (1, H, H * W)
    # A stack is an array of NumPy's that the reader fills in place, frame
    # after frame, each in the same layout.
    assert stack.shape == (3, H, W, 3) and stack.strides == (H * W * 3, 1, H, H * W)
    assert stack[1].flags.f_contiguous
    frame[0, 0, 0] = 7  # writable, ours to keep
    del frame, stack  # the capsule frees the frame's buffer (the sanitizer runs check the free)


@pytest.mark.parametrize("start, stop", [(0, None), (5, 12), (39, None), (-3, None), (10, 10), (20, 45), (30, 100)])
def test_read_video_ranges_are_the_slices_of_the_whole(h264, start, stop):
    whole = vmm.read_video(h264)
    assert whole.shape == (40, H, W, 3)
    part = vmm.read_video(h264, start, stop)
    np.testing.assert_array_equal(part, whole[start:stop])
    # Stops past the end give the frames there are, each still Fortran-ordered.
    assert all(frame.flags.f_contiguous for frame in part)


def test_counts_past_the_end_and_indices_of_no_frame(h264, tmp_path):
    # A count is a bound, not an allocation: far past the end, the frames there are.
    assert vmm.read_video(h264, 35, 10**12).shape == (5, H, W, 3)
    with vmm.VideoReader(h264) as video:
        video.seek(38)
        frames, times = video.read_frames_timed(10**15)
        assert frames.shape == (2, H, W, 3) and len(times) == 2
        video.seek(37)
        assert video.read_frames_timed(-1)[0].shape == (3, H, W, 3)
        # Indices are integers, as a sequence takes them; none names a frame past the last.
        for bad in (1.5, "3", (1, 2)):
            with pytest.raises(TypeError):
                video[bad]
        with pytest.raises(IndexError):
            video[2**70]
        with pytest.raises(ValueError):
            video.seek(2**64)
        np.testing.assert_array_equal(video[np.int64(4)], vmm.read_video(h264, 4, 5)[0])
    for bad in (dict(shape=(8,)), dict(shape=(0, 8, 3))):
        with pytest.raises(ValueError):
            vmm.VideoWriter(tmp_path / "x.avi", 10, **bad)
    with pytest.raises(ValueError):
        vmm.VideoWriter(tmp_path / "x.mj2", 10, compression_ratio=0)
    with pytest.raises(ValueError):
        vmm.VideoWriter(tmp_path / "y.avi", 10).write(np.zeros((H, 0, 3), np.uint8))


def test_info_of_a_video(h264):
    info = vmm.info(h264)
    assert info.audio is None
    v = info.video
    assert (v.width, v.height, v.bands, v.fps, v.frames, v.frames_exact) == (W, H, 3, 25.0, 40, True)
    assert v.shape == (H, W, 3) and v.codec == "h264" and v.rotation == 0


def test_a_portrait_phone_video_is_upright(h264, tmp_path):
    # A display matrix that turns the stored landscape pictures a quarter
    # turn clockwise, as phones write it; ffmpeg's decode shows it upright.
    turned = tmp_path / "portrait.mp4"
    run("ffmpeg", "-v", "error", "-i", str(h264), "-c", "copy", "-metadata:s:v:0", "rotate=270", str(turned))
    v = vmm.info(turned).video
    assert (v.width, v.height, v.rotation) == (H, W, 90)
    frames = vmm.read_video(turned)
    assert frames.shape == (40, W, H, 3)
    np.testing.assert_array_equal(frames, ffmpeg_rgb(turned, W, H))


# (extension, options, bands, dtype, lowest PSNR in dB (inf: exact), ffmpeg's pixel format)
ROUND_TRIPS = [
    ("avi", {}, 3, np.uint8, np.inf, "rgb24"),
    ("avi", {}, 1, np.uint8, np.inf, "gray"),
    ("avi", {"mjpeg": True, "quality": 90}, 3, np.uint8, 20, "rgb24"),
    ("mj2", {}, 3, np.uint8, np.inf, "rgb24"),
    ("mj2", {}, 1, np.uint16, np.inf, "gray16le"),
    ("mj2", {"lossy": True, "compression_ratio": 10}, 3, np.uint8, 20, "rgb24"),
    ("mp4", {"quality": 90}, 3, np.uint8, 20, "rgb24"),
    ("m4v", {}, 3, np.uint8, 20, "rgb24"),
]


@pytest.mark.parametrize("extension, options, bands, dtype, lowest, pixel_format", ROUND_TRIPS,
                         ids=[f"{c[0]}_{c[2]}band_{np.dtype(c[3]).name}_{'_'.join(c[1]) or 'default'}"
                              for c in ROUND_TRIPS])
def test_round_trip(tmp_path, extension, options, bands, dtype, lowest, pixel_format):
    frames = pattern(8, H, W, bands, dtype)
    path = tmp_path / f"out.{extension}"
    with vmm.VideoWriter(path, 10, **options) as writer:
        for i, frame in enumerate(frames):
            # Both orders, and gray as (height, width): the writer copies only when it must.
            frame = frame[:, :, 0] if bands == 1 and i % 3 == 2 else frame
            writer.write(np.asfortranarray(frame) if i % 2 else np.ascontiguousarray(frame))
    got = vmm.read_video(path)
    assert got.shape == frames.shape and got.dtype == dtype
    peak = float(np.iinfo(dtype).max)
    worst = min(psnr(a, b, peak) for a, b in zip(got, frames))
    assert worst >= lowest, f"lowest PSNR {worst:.1f} dB"
    theirs = ffmpeg_rgb(path, H, W, pixel_format, bands)
    assert len(theirs) == len(frames)
    assert min(psnr(a, b, peak) for a, b in zip(theirs, frames)) >= min(lowest, 60) - 1e-9


def test_writer_refuses_a_frame_of_another_shape_or_type(tmp_path):
    with vmm.VideoWriter(tmp_path / "x.avi", 10) as writer:
        writer.write(np.zeros((H, W, 3), np.uint8))
        with pytest.raises(ValueError):
            writer.write(np.zeros((H, W + 2, 3), np.uint8))
        with pytest.raises(ValueError):
            writer.write(np.zeros((H, W, 3), np.uint16))
    assert vmm.read_video(tmp_path / "x.avi").shape == (1, H, W, 3)
    for bad in (dict(lossy=True), dict(mjpeg=True, quality=50)):
        with pytest.raises(ValueError):
            vmm.VideoWriter(tmp_path / "y.mp4", 10, **bad)
    with pytest.raises(ValueError):
        vmm.VideoWriter(tmp_path / "y.avi", 10).write(np.zeros((H, W, 2), np.uint8))


@pytest.fixture(scope="session")
def vfr(media):
    # 20 frames at 25 fps, then 20 at 5 fps, with B-frames: reordering and a rate change.
    return ffmpeg_make(media / "vfr.mkv", "-f", "lavfi", "-i", f"testsrc2=size={W}x{H}:rate=25", "-frames:v", "40",
                       "-vf", "setpts='if(lt(N,20),N/25,0.8+(N-20)/5)/TB'", "-fps_mode", "passthrough",
                       "-pix_fmt", "yuv420p", "-c:v", "libx264", "-g", "8", "-bf", "2")


def _probe_times(path):
    out = run("ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
              "-of", "csv=p=0", str(path), stdout=subprocess.PIPE).decode()
    return np.array([float(line.split(",")[0]) for line in out.split()])


@pytest.mark.parametrize("clip", ["h264", "vfr"])
def test_indexing_and_slices_give_the_frames_of_a_full_read(request, clip):
    path = request.getfixturevalue(clip)
    whole = vmm.read_video(path)
    n = len(whole)
    with vmm.VideoReader(path) as video:
        assert len(video) == n
        for i in [n - 1, 0, 17, 3, 3, 25, n // 2, 9]:
            np.testing.assert_array_equal(video[i], whole[i], err_msg=f"frame {i}")
            assert video.tell() == i + 1
        np.testing.assert_array_equal(video[-1], whole[-1])
        for index in [slice(5, 15), slice(None, None, 3), slice(30, 2, -4), slice(1, None, 13), slice(7, 7)]:
            np.testing.assert_array_equal(video[index], whole[index], err_msg=str(index))
        with pytest.raises(IndexError):
            video[n]
        assert video.seek(n + 5) == n + 5 and video.read() is None


def test_frame_times_are_the_presentation_times(vfr):
    expected = _probe_times(vfr)
    assert len(expected) == 40
    frames, times = vmm.read_video(vfr, with_times=True)
    assert len(frames) == 40
    np.testing.assert_allclose(times, expected, atol=1e-3)
    with vmm.VideoReader(vfr) as video:
        assert video.frame_time is None
        got = [t for t, _ in video.timed()]
        np.testing.assert_allclose(got, expected, atol=1e-3)
        # The frame shown at a time: the last one that starts at or before it.
        assert video.seek_time(0.81) == 20
        np.testing.assert_array_equal(video.read(), frames[20])
        assert video.frame_time == pytest.approx(expected[20], abs=1e-3)
        assert video.seek_time(1.15) == 21
        assert video.seek_time(-3) == 0
