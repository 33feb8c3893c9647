"""The background download against the local update service's faults: what
ends the download, how many bytes crossed the wire, what the progress did and
what is left beside the target."""
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("ZEMORA_SOURCE_DIR", os.path.join(HERE, "../.."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "updateservice"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "wholerun"))

from harness import program, wine_env, win_path  # noqa: E402
from updateservice import UpdateService  # noqa: E402

MIB = 1 << 20
SIZE = 3 * MIB + 11
DONE, FAILED = 9, 10
TIMEOUT, TOO_LARGE = 12002, 223


def trace(url, target, max_bytes=None, **env):
    """Runs one download; returns (end code, error, [retry errors],
    [(total, done) progress], seconds)."""
    args = [program("download_trace.exe"), url, win_path(target)]
    if max_bytes is not None:
        args.append(str(max_bytes))
    limits = {"ZEMORA_DOWNLOAD_BACKOFF_MS": "100", "ZEMORA_DOWNLOAD_STALL_SECONDS": "1"}
    limits.update(env)
    started = time.monotonic()
    done = subprocess.run(["wine"] + args, env=wine_env(**limits), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=120)
    seconds = time.monotonic() - started
    end, error, retries, progress = None, None, [], []
    for line in done.stdout.decode().splitlines():
        kind, *numbers = line.split()
        numbers = [int(n) for n in numbers]
        if kind == "progress":
            progress.append(tuple(numbers))
        elif kind == "retry":
            retries.append(numbers[0])
        elif kind == "end":
            end, error = numbers[0], numbers[1]
    return end, error, retries, progress, seconds


class DownloadFaultTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="zemora-faults-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.package = os.path.join(self.folder, "package.bin")
        self.changed = os.path.join(self.folder, "changed.bin")
        for path in (self.package, self.changed):
            with open(path, "wb") as f:
                f.write(os.urandom(SIZE))
        self.service = UpdateService({})
        self.service.start()
        self.addCleanup(self.service.stop)

    def test_faults_of_the_transfer(self):
        cut = {"cut_after": MIB}
        # Slow enough for the progress, sampled every 100 ms, to show a restart.
        paced = dict(cut, cuts=1, delay_ms_per_chunk=40, chunk=256 * 1024)
        S = SIZE
        # name, fault, downloader arguments, expected: end, error, retry errors,
        # restarts of the progress, bytes on the wire (low, high), content
        cases = [
            ("cut once", dict(cut, cuts=1), {"max_bytes": S},
             DONE, 0, 1, 0, (S, S), self.package),
            ("cut twice", dict(cut, cuts=2), {}, DONE, 0, 2, 0, (S, S), self.package),
            ("stall then resume", {"stall_after": MIB, "stall_ms": 30000, "stalls": 1}, {},
             DONE, 0, 1, 0, (S, S), self.package),
            # Half a piece, a pause, the other half, a stall: a link judged
            # fast on the first half would wait for a whole piece across the
            # stall and lose the second half.
            ("a stall after a burst",
             {"stall_after": MIB, "stall_ms": 30000, "stalls": 1, "delay_ms_per_chunk": 60,
              "chunk": MIB // 2}, {}, DONE, 0, 1, 0, (S, S), self.package),
            ("a server without ranges", dict(paced, no_ranges=True), {},
             DONE, 0, 1, 1, (MIB + S, MIB + S), self.package),
            # If-Range no longer matches: the new file comes whole (the MD5
            # check after the download then refuses it).
            ("the file changes between attempts",
             dict(paced, replacement=self.changed, replace_after=1), {},
             DONE, 0, 1, 1, (MIB + S, MIB + S), self.changed),
            ("an announced length above the bound", {"delay_ms_per_chunk": 20, "chunk": 65536},
             {"max_bytes": S - 1}, FAILED, TOO_LARGE, 0, 0, (0, 512 * 1024), None),
            ("an endless body", {"endless": True}, {"ZEMORA_DOWNLOAD_MAX_BYTES": str(2 * MIB)},
             FAILED, TOO_LARGE, 0, 0, (2 * MIB, 16 * MIB), None),
            ("a trickle below the minimum throughput",
             {"delay_ms_per_chunk": 100, "chunk": 4096},
             {"ZEMORA_DOWNLOAD_MIN_BYTES_PER_SECOND": str(MIB),
              "ZEMORA_DOWNLOAD_DEADLINE_SECONDS": "1"},
             FAILED, TIMEOUT, 0, 0, (4096, S // 2), None),
        ]
        for number, (name, fault, options, end, error, retries, restarts, wire, content) \
                in enumerate(cases):
            with self.subTest(name):
                path = "/packages/%d/pkg.bin" % number
                self.service.set_config({"files": {path: self.package}, "faults": {path: fault}})
                target = os.path.join(self.folder, "out%d" % number, "pkg.bin")
                os.makedirs(os.path.dirname(target))
                got = trace(self.service.base_url + path, target, **options)
                got_end, got_error, got_retries, progress, seconds = got
                self.assertEqual((got_end, got_error), (end, error), got)
                self.assertEqual(len(got_retries), retries, got_retries)
                sent = self.service.bytes_sent(path)
                self.assertTrue(wire[0] <= sent <= wire[1], "%d bytes on the wire" % sent)
                left = sorted(os.listdir(os.path.dirname(target)))
                if content:
                    self.assertEqual(left, ["pkg.bin"])
                    with open(target, "rb") as got_file, open(content, "rb") as want:
                        self.assertTrue(got_file.read() == want.read())
                    self.assertEqual(progress[-1], (S, S))
                else:
                    self.assertEqual(left, [])  # the partial file goes
                # Progress goes back only where the transfer started over.
                backs = sum(1 for a, b in zip(progress, progress[1:]) if b[1] < a[1])
                self.assertEqual(backs, restarts, progress)
                self.assertLess(seconds, 30)


if __name__ == "__main__":
    unittest.main(verbosity=2)
