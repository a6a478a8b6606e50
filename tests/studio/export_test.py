"""Export of the loop range as a video: an H.264 MP4 with one frame per
step of the transport's frame rate over the loop."""

import os
import shutil
import subprocess
import unittest

from studio_case import StudioTest
from studio_client import request


class LoopVideo(StudioTest):
    def test_the_loop_range_exports_as_an_mp4_of_its_frames(self):
        ffprobe = shutil.which("ffprobe")
        if ffprobe is None:
            raise unittest.SkipTest("ffprobe (Debian's ffmpeg) is not installed")
        status, _, _ = request(self.studio, "PUT", "/api/transport", {"fps": 4, "loop": [1, 2.5]})
        self.assertEqual(status, 200)
        status, headers, body = self.get("/api/export?format=mp4&output=&view=&time=")
        self.assertEqual(status, 200, body)
        self.assertEqual(headers.get("Content-Type"), "video/mp4")
        self.assertIn('filename="blended-loop1-2.5.mp4"', headers.get("Content-Disposition", ""))
        video = os.path.join(self.root, "loop.mp4")
        with open(video, "wb") as f:
            f.write(body)
        probed = subprocess.run(
            [ffprobe, "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
             "stream=codec_name,nb_read_frames,r_frame_rate", "-of", "default=noprint_wrappers=1", video],
            capture_output=True, text=True, timeout=60).stdout
        self.assertIn("codec_name=h264", probed)
        self.assertIn("nb_read_frames=6", probed)
        self.assertIn("r_frame_rate=4/1", probed)
        # Nothing of the export is left in the studio's folder.
        self.assertEqual(sorted(os.listdir(self.folder)), ["blended.json"])

    def test_a_loop_without_a_frame_is_refused(self):
        self.assertEqual(request(self.studio, "PUT", "/api/transport", {"fps": 0.01, "loop": [0, 1]})[0], 200)
        status, _, body = self.get("/api/export?format=mp4&output=&view=&time=")
        self.assertEqual(status, 400, body)
        self.assertIn(b"no frame", body)
