"""An installed Zemora with an increment on offer whose download is slowed
down, so that a client sees the download progress in several steps."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("ZEMORA_SOURCE_DIR", os.path.join(HERE, "../.."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "wholerun"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "updateservice"))

from harness import WorkFolder, win_path  # noqa: E402
from install_fixture import Installation, cut_package  # noqa: E402
from updateservice import UpdateService  # noqa: E402

PACKAGE_PATH = "/packages/pkg-2.0.0.0.zzd"


class SlowOffer:
    """Installation, work folder and update service; `download_s` is about
    how long the package takes to arrive."""

    def __init__(self, download_s=3.0, steps=20):
        self.setup = Installation()
        self.work = WorkFolder()
        self.service = UpdateService({})
        self.base = self.service.start()
        package, config = cut_package(self.setup.old, self.setup.new, self.setup.out,
                                      self.base + PACKAGE_PATH)
        chunk = max(1, os.path.getsize(package) // steps)
        config.setdefault("faults", {})[PACKAGE_PATH] = {
            "delay_ms_per_chunk": int(download_s * 1000 / steps), "chunk": chunk}
        self.service.set_config(config)

    def updater_args(self, pipe):
        return ["--parent=1", "--channel=abc",
                "--update_path=" + win_path(self.setup.install) + "\\",
                "--lp=\\\\.\\pipe\\" + pipe]

    def env(self):
        return self.work.env(ZEMORA_UPDATE_SERVICE=self.base, ZEMORA_STAT_SERVICE=self.base)

    def cleanup(self):
        self.service.stop()
        self.work.cleanup()
        self.setup.cleanup()
