"""Package downloads the way the updater does them (global.dll's downloader
with the 10 ms pump wait, under Wine), from the local update service:

- a 500 MB download against curl fetching the same file from the same
  service, and against WinINet alone (wininet_floor.exe: the same GET read
  in a plain loop into a file under Wine, the floor the downloader stands
  on), and the processor time the waiting thread spends meanwhile;
- a 200 MB download cut every 40 MB, which the downloader continues with
  range requests: the bytes that crossed the wire against the package size,
  and its time against an uncut 200 MB download in the same rounds.

The measured programs take turns round by round in an order shuffled anew
each round (a fixed seed), so that a busy machine, and the write-back of
the transfer before, slow each alike. Each ratio is the median of the
rounds' own ratios, with their spread. The service in Python is the same
for all: the figure is the updater's cost over curl's, not the fastest link
either could reach."""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
import benchlib  # noqa: E402

sys.path.insert(0, os.path.join(benchlib.ROOT, "tools", "updateservice"))
from updateservice import UpdateService  # noqa: E402

SIZE = 500 * 1000 * 1000
CUT_SIZE = 200 * 1000 * 1000
CUT_EVERY = 40 * 1000 * 1000
REPEAT = 9
PROBE_LINE = re.compile(r"verified=1 download_seconds=([\d.]+) wait_cpu_seconds=([\d.]+)")
FLOOR_LINE = re.compile(r"ok=1 bytes=(\d+) seconds=([\d.]+)")


def md5_of(path):
    return subprocess.run(["md5sum", path], capture_output=True, text=True,
                          check=True).stdout.split()[0]


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


class Probe:
    """download_probe.exe in a fresh work folder each time."""

    def __init__(self, work):
        self.work = work
        self.env = benchlib.wine_env(ZEMORA_WORK_DIR=benchlib.win_path(work))

    def run(self, url, md5):
        shutil.rmtree(self.work, ignore_errors=True)
        command = ["wine", os.path.join(benchlib.BIN, "download_probe.exe"), url, md5]
        done = subprocess.run(command, env=self.env, capture_output=True, text=True)
        shutil.rmtree(self.work, ignore_errors=True)
        m = PROBE_LINE.search(done.stdout)
        if done.returncode != 0 or not m:
            raise SystemExit("download probe failed: " + done.stdout + done.stderr)
        return float(m.group(1)), float(m.group(2))


def floor_seconds(url, target, size):
    """WinINet's own loop, 1 MiB pieces into a file, as the downloader reads."""
    command = ["wine", os.path.join(benchlib.BIN, "wininet_floor.exe"), url,
               benchlib.win_path(target), "1024"]
    done = subprocess.run(command, env=benchlib.wine_env(), capture_output=True, text=True)
    if os.path.exists(target):
        os.remove(target)
    m = FLOOR_LINE.search(done.stdout)
    if done.returncode != 0 or not m or int(m.group(1)) != size:
        raise SystemExit("wininet floor failed: " + done.stdout + done.stderr)
    return float(m.group(2))


def curl_seconds(url, target):
    start = time.perf_counter()
    subprocess.run(["curl", "-s", "-f", "-o", target, url], check=True)
    seconds = time.perf_counter() - start
    os.remove(target)
    return seconds


def main():
    folder = tempfile.mkdtemp(prefix="zemora-bench-download-")
    try:
        source = os.path.join(folder, "package.bin")
        cut_source = os.path.join(folder, "package200.bin")
        benchlib.make_random_file(source, SIZE)
        benchlib.make_random_file(cut_source, CUT_SIZE)
        md5, cut_md5 = md5_of(source), md5_of(cut_source)
        probe = Probe(os.path.join(folder, "work"))
        config = {"files": {"/packages/package.bin": source,
                            "/packages/whole/package200.bin": cut_source,
                            "/packages/cut/package200.bin": cut_source},
                  "faults": {"/packages/cut/package200.bin": {"cut_after": CUT_EVERY}}}
        with UpdateService(config) as service:
            url = service.base_url + "/packages/package.bin"
            whole_url = service.base_url + "/packages/whole/package200.bin"
            cut_url = service.base_url + "/packages/cut/package200.bin"
            ours, cpu, curl, floor, whole, cut, wire = [], [], [], [], [], [], []
            over_curl, over_floor, cut_over_whole = [], [], []
            # One unmeasured round first: loading the programs and libraries
            # from disk is not the transfer under test.
            for round_number in range(REPEAT + 1):
                plain = {
                    "ours": lambda: probe.run(url, md5),
                    "curl": lambda: curl_seconds(url, os.path.join(folder, "curl.bin")),
                    "floor": lambda: floor_seconds(url, os.path.join(folder, "floor.bin"), SIZE),
                }
                order = sorted(plain)
                random.Random(round_number).shuffle(order)
                timed = {name: plain[name]() for name in order}
                seconds, wait_cpu = timed["ours"]
                service.reset_counts()
                # Which of the pair goes first alternates.
                if round_number % 2 == 1:
                    cut_time = probe.run(cut_url, cut_md5)[0]
                whole_time = probe.run(whole_url, cut_md5)[0]
                if round_number % 2 == 0:
                    cut_time = probe.run(cut_url, cut_md5)[0]
                cut_wire = service.bytes_sent("/packages/cut/package200.bin")
                if round_number == 0:
                    continue
                ours.append(seconds)
                cpu.append(wait_cpu)
                curl.append(timed["curl"])
                floor.append(timed["floor"])
                whole.append(whole_time)
                cut.append(cut_time)
                wire.append(cut_wire)
                over_curl.append(seconds / timed["curl"])
                over_floor.append(seconds / timed["floor"])
                cut_over_whole.append(cut_time / whole_time)
        benchlib.result("download_500MB", median(ours), median(curl), "1.25", paired=over_curl)
        benchlib.result("download_500MB_vs_wininet", median(ours), median(floor), "-",
                        paired=over_floor)
        # The waiting thread's processor time against the wall time it waited.
        benchlib.result("download_wait_cpu", median(cpu), median(ours), "0.05")
        benchlib.result("download_cut_wire_bytes", median(wire) / 1e6, CUT_SIZE / 1e6, "1.05",
                        unit="MB")
        benchlib.result("download_cut_every_40MB", median(cut), median(whole), "1.3",
                        paired=cut_over_whole)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
