"""The progress window under Xvfb, following a real updater run with a slowed
download: screenshots during the download and at the end, and the state of
the window's own controls (read back from them by the window) showing that
the bar moved, turned indeterminate for the install, and that the outcome
and the restart button are right.

The test has a Wine prefix of its own, whose processes all see the Xvfb
display; set ZEMORA_SCREENSHOT_DIR to keep the screenshots."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from screenshot import colour_count, screenshot, share_of_colour  # noqa: E402


def free_display():
    for number in range(90 + os.getpid() % 50, 200):
        if not os.path.exists("/tmp/.X%d-lock" % number):
            return ":%d" % number
    raise RuntimeError("no free X display number")


class XvfbPrefix:
    """Xvfb on a free display and a Wine prefix whose programs draw on it."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="zemora-xvfb-")
        self.display = free_display()
        self.xvfb = subprocess.Popen(["Xvfb", self.display, "-screen", "0", "800x600x24",
                                      "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        os.environ["DISPLAY"] = self.display
        os.environ["WINEPREFIX"] = os.path.join(self.root, "prefix")
        os.environ["WINEDEBUG"] = "-all"
        # Output not piped: Wine's background services would keep a pipe open.
        subprocess.run(["wine", "cmd", "/c", "exit"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)

    def cleanup(self):
        subprocess.run(["wineserver", "-k"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.xvfb.terminate()
        self.xvfb.wait(timeout=30)
        shutil.rmtree(self.root, ignore_errors=True)


def read_report(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    # The last line may still be in writing.
    out = []
    for line in lines:
        try:
            out.append(json.loads(line))
        except ValueError:
            break
    return out


def wait_for_line(path, predicate, timeout=120):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        for line in read_report(path):
            if predicate(line):
                return line
        time.sleep(0.05)
    return None


@unittest.skipIf(shutil.which("Xvfb") is None or shutil.which("xwd") is None,
                 "Xvfb and xwd are needed (scripts/setup.sh installs them)")
class ProgressWindowTest(unittest.TestCase):
    def setUp(self):
        self.x = XvfbPrefix()
        self.addCleanup(self.x.cleanup)
        # Imported here: the fixture's registry writes go to this test's prefix.
        from slow_offer import SlowOffer
        from harness import program, wait_for, win_path
        self.program, self.wait_for, self.win_path = program, wait_for, win_path
        self.offer = SlowOffer()
        self.addCleanup(self.offer.cleanup)
        self.shots = os.environ.get("ZEMORA_SCREENSHOT_DIR") or self.offer.work.file("shots")
        os.makedirs(self.shots, exist_ok=True)

    def test_the_window_follows_an_increment_to_the_restart_button(self):
        pipe = "zemora-window-" + uuid.uuid4().hex
        report = self.offer.work.file("window.jsonl")
        window = subprocess.Popen(
            ["wine", self.program("UpdateProgress.exe"), "--pipe", pipe, "--wait-ms", "60000",
             "--report", self.win_path(report), "--close-after", "60000",
             "--install-dir", self.win_path(self.offer.setup.install)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: window.poll() is None and window.kill())
        self.assertIsNotNone(wait_for_line(report, lambda line: True), "the window never came up")

        updater = subprocess.Popen(["wine", self.program("Update.exe")] +
                                   self.offer.updater_args(pipe), env=self.offer.env(),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        downloading = wait_for_line(report, lambda line: 0 < line["bar_pos"] < 100 and
                                    not line["bar_marquee"])
        self.assertIsNotNone(downloading, "the bar never moved")
        rows = screenshot(self.x.display, os.path.join(self.shots, "progress-download.png"))
        self.assertGreater(colour_count(rows), 3, "nothing drawn during the download")
        done = wait_for_line(report, lambda line: line["restart_visible"])
        self.assertIsNotNone(done, "no restart button")
        time.sleep(0.5)  # the last paint
        rows = screenshot(self.x.display, os.path.join(self.shots, "progress-done.png"))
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
