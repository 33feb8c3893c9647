"""The progress window following a real update run on an Xvfb display:
Xvfb, a Wine prefix of its own whose programs draw on it, an installation
with a slowed increment on offer, UpdateProgress.exe started first and
Update.exe second. Used by the window's test and by the demo."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from screenshot import screenshot  # noqa: E402

ENV_NAMES = ("DISPLAY", "WINEPREFIX", "WINEDEBUG")


def free_display():
    for number in range(90 + os.getpid() % 50, 200):
        if not os.path.exists("/tmp/.X%d-lock" % number):
            return ":%d" % number
    raise RuntimeError("no free X display number")


def read_report(path):
    if not os.path.exists(path):
        return []
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    out = []
    for line in lines:
        try:
            out.append(json.loads(line))
        except ValueError:
            break  # the last line may still be in writing
    return out


def wait_for_line(path, predicate, timeout=120):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        for line in read_report(path):
            if predicate(line):
                return line
        time.sleep(0.05)
    return None


def downloading(line):
    return 0 < line["bar_pos"] < 100 and not line["bar_marquee"]


class WindowRun:
    def __init__(self, shots_dir):
        self.saved = {name: os.environ.get(name) for name in ENV_NAMES}
        self.root = tempfile.mkdtemp(prefix="zemora-xvfb-")
        self.shots = shots_dir
        os.makedirs(shots_dir, exist_ok=True)
        self.display = free_display()
        self.xvfb = subprocess.Popen(["Xvfb", self.display, "-screen", "0", "800x600x24",
                                      "-nolisten", "tcp"], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        self.window = self.updater = self.offer = None
        os.environ.update(DISPLAY=self.display, WINEPREFIX=os.path.join(self.root, "prefix"),
                          WINEDEBUG="-all")
        # Output not piped: Wine's background services would keep a pipe open.
        subprocess.run(["wine", "cmd", "/c", "exit"], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        # The fixture writes the registry of the prefix in use, so only now.
        from slow_offer import SlowOffer
        from harness import program, win_path
        self.program, self.win_path = program, win_path
        self.offer = SlowOffer()
        self.report = self.offer.work.file("window.jsonl")

    def start(self):
        """The window first, waiting; then the updater. False if the window
        never came up."""
        pipe = "zemora-window-" + uuid.uuid4().hex
        self.window = subprocess.Popen(
            ["wine", self.program("UpdateProgress.exe"), "--pipe", pipe, "--wait-ms", "60000",
             "--report", self.win_path(self.report), "--close-after", "60000",
             "--install-dir", self.win_path(self.offer.setup.install)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if wait_for_line(self.report, lambda line: True) is None:
            return False
        self.updater = subprocess.Popen(["wine", self.program("Update.exe")] +
                                        self.offer.updater_args(pipe), env=self.offer.env(),
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        return True

    def shoot_when(self, predicate, name, settle_s=0.0):
        """Waits for a report line that satisfies `predicate`, then saves the
        screen as `name`; (line, path, rows), or (None, None, None)."""
        line = wait_for_line(self.report, predicate)
        if line is None:
            return None, None, None
        time.sleep(settle_s)
        path = os.path.join(self.shots, name)
        return line, path, screenshot(self.display, path)

    def cleanup(self):
        for process in (self.window, self.updater):
            if process and process.poll() is None:
                process.kill()
                process.wait()
        if self.offer:
            self.offer.cleanup()
        subprocess.run(["wineserver", "-k"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.xvfb.terminate()
        self.xvfb.wait(timeout=30)
        shutil.rmtree(self.root, ignore_errors=True)
        for name, value in self.saved.items():
            if value is None:
                os.environ.pop(name, None)
            else:
                os.environ[name] = value


def demo_screenshots(shots_dir):
    """The window during the download and at the end of a run, as PNG files;
    their paths, or an empty list when the display tools are missing."""
    if shutil.which("Xvfb") is None or shutil.which("xwd") is None:
        return []
    run = WindowRun(shots_dir)
    try:
        if not run.start():
            return []
        shots = [run.shoot_when(downloading, "progress-download.png")[1],
                 run.shoot_when(lambda l: l["restart_visible"], "progress-done.png", 0.5)[1]]
        run.updater.wait(timeout=180)
        return [path for path in shots if path]
    finally:
        run.cleanup()
