"""The progress window under Xvfb, following a real updater run with a slowed
download: screenshots during the download and at the end, and the state of
the window's own controls (read back from them by the window) showing that
the bar moved, turned indeterminate for the install, and that the outcome
and the restart button are right. Set ZEMORA_SCREENSHOT_DIR to keep the
screenshots."""
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from screenshot import colour_count, share_of_colour  # noqa: E402
from window_run import WindowRun, downloading, read_report  # noqa: E402


@unittest.skipIf(shutil.which("Xvfb") is None or shutil.which("xwd") is None,
                 "Xvfb and xwd are needed (scripts/setup.sh installs them)")
class ProgressWindowTest(unittest.TestCase):
    def setUp(self):
        shots = os.environ.get("ZEMORA_SCREENSHOT_DIR")
        self.run = WindowRun(shots or os.path.join(os.environ.get("TMPDIR", "/tmp"),
                                                   "zemora-window-shots-%d" % os.getpid()))
        self.addCleanup(self.run.cleanup)
        if not shots:
            self.addCleanup(shutil.rmtree, self.run.shots, True)
        from harness import program, wait_for, win_path
        self.program, self.wait_for, self.win_path = program, wait_for, win_path
        self.offer = self.run.offer

    def test_the_window_follows_an_increment_to_the_restart_button(self):
        self.assertTrue(self.run.start(), "the window never came up")
        window, updater, report = self.run.window, self.run.updater, self.run.report
        moving, _, rows = self.run.shoot_when(downloading, "progress-download.png")
        self.assertIsNotNone(moving, "the bar never moved")
        self.assertGreater(colour_count(rows), 3, "nothing drawn during the download")
        # A moment for the last paint.
        done, _, rows = self.run.shoot_when(lambda l: l["restart_visible"], "progress-done.png", 0.5)
        self.assertIsNotNone(done, "no restart button")
        self.assertGreater(colour_count(rows), 3, "nothing drawn at the end")
        # The full bar is painted in one colour across (no marquee block left).
        left, top, right, bottom = done["bar_rect"]
        middle = (top + bottom) // 2
        fill = rows[middle][(left + right) // 2 * 3:(left + right) // 2 * 3 + 3]
        self.assertGreater(share_of_colour(rows, middle, left + 3, right - 3, fill), 0.95)
        self.assertEqual(updater.wait(timeout=180), 0, self.offer.work.log())

        # "Restart now" starts zemora.exe in the install folder, as the main
        # application would, and the window ends with "restarted".
        launcher = os.path.join(self.offer.setup.install, "zemora.exe")
        shutil.copyfile(self.program("window_probe.exe"), launcher)
        clicked = subprocess.run(["wine", self.program("window_probe.exe"), "click-restart"],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL, timeout=60)
        self.assertEqual(clicked.returncode, 0)
        self.assertEqual(window.wait(timeout=60), 3)  # ZEMORA_PROGRESS_RESTARTED
        marker = os.path.join(self.offer.setup.install, "started.txt")
        self.assertTrue(self.wait_for(lambda: os.path.exists(marker)), "zemora.exe was not started")
        with open(marker, encoding="utf-8") as f:
            self.assertEqual(f.read().strip().rstrip("\\").lower(),
                             self.win_path(self.offer.setup.install).lower())

        lines = [l for l in read_report(report) if not l["outcome"].startswith("Zemora could")]
        download = [l["bar_pos"] for l in lines
                    if l["state"] == "Downloading the update\u2026" and not l["bar_marquee"]]
        steps = sorted(set(p for p in download if 0 < p < 100))
        self.assertGreaterEqual(len(steps), 2, download)
        self.assertEqual(download, sorted(download), "the bar went back")
        installing = [l for l in lines if l["state"] == "Installing the update\u2026"]
        self.assertTrue(installing and all(l["bar_marquee"] for l in installing), lines)
        last = dict(lines[-1])
        del last["bar_rect"]
        self.assertEqual(last, {"state": "The new version is installed.", "bar_pos": 100,
                                "bar_marquee": False,
                                "outcome": "Restart Zemora to use the new version.",
                                "restart_visible": True})


if __name__ == "__main__":
    unittest.main()
