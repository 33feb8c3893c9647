"""Package downloads the way the updater does them (global.dll's downloader
with the 10 ms pump wait, under Wine), from the local update service:

- a 500 MB download against curl fetching the same file from the same
  service, and against WinINet alone (wininet_floor.exe: the same GET read
  in a plain loop into a file under Wine, the floor the downloader stands
  on), and the processor time the waiting thread spends meanwhile;
- a 200 MB download cut every 40 MB, which the downloader continues with
  range requests: the bytes that crossed the wire against the package size,
  and its time against an uncut 200 MB download in the same rounds; and the
  same pair done by curl (--continue-at in a loop against the same cutting
  service, a process per attempt) as a second baseline.

A pair takes about a second and a reconnect costs a few milliseconds
against a 0.2-0.3 s download, so single pairs scatter widely on a busy
machine: each round measures several pairs, and the median of some forty
pairs moves little from run to run.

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
from benchlib import median  # noqa: E402

sys.path.insert(0, os.path.join(benchlib.ROOT, "tools", "updateservice"))
from updateservice import UpdateService  # noqa: E402

SIZE = 500 * 1000 * 1000
CUT_SIZE = 200 * 1000 * 1000
CUT_EVERY = 40 * 1000 * 1000
REPEAT = 9
CUT_PAIRS_PER_ROUND = 5
PROBE_LINE = re.compile(r"verified=1 download_seconds=([\d.]+) wait_cpu_seconds=([\d.]+)")
FLOOR_LINE = re.compile(r"ok=1 bytes=(\d+) seconds=([\d.]+)")


def md5_of(path):
    return subprocess.run(["md5sum", path], capture_output=True, text=True,
                          check=True).stdout.split()[0]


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


def curl_resumed_seconds(url, target, size):
    """curl continuing a cut transfer from the bytes held, until all came."""
    start = time.perf_counter()
    for _ in range(size // CUT_EVERY + 2):
        done = subprocess.run(["curl", "-s", "-f", "--continue-at", "-", "-o", target, url])
        if done.returncode != 18:  # 18: the transfer was cut short
            break
    seconds = time.perf_counter() - start
    held = os.path.getsize(target) if os.path.exists(target) else 0
    if os.path.exists(target):
        os.remove(target)
    if done.returncode != 0 or held != size:
        raise SystemExit("curl's resumed download failed: exit %d, %d bytes"
                         % (done.returncode, held))
    return seconds


def cut_pair(probe, urls, md5, folder, number):
    """The cut download and the uncut one, by the updater and by curl. The
    two of each pair run one after the other, in an order drawn anew each
    time, and which pair goes first is drawn too."""
    whole_url, cut_url, curl_cut_url = urls
    target = os.path.join(folder, "curl-cut.bin")
    runs = {
        "cut": lambda: probe.run(cut_url, md5)[0],
        "whole": lambda: probe.run(whole_url, md5)[0],
        "curl_cut": lambda: curl_resumed_seconds(curl_cut_url, target, CUT_SIZE),
        "curl_whole": lambda: curl_seconds(whole_url, target),
    }
    chance = random.Random(1000 + number)
    pairs = [["cut", "whole"], ["curl_cut", "curl_whole"]]
    for pair in pairs:
        chance.shuffle(pair)
    chance.shuffle(pairs)
    return {name: runs[name]() for name in pairs[0] + pairs[1]}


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
                            "/packages/cut/package200.bin": cut_source,
                            "/packages/curlcut/package200.bin": cut_source},
                  "faults": {"/packages/cut/package200.bin": {"cut_after": CUT_EVERY},
                             "/packages/curlcut/package200.bin": {"cut_after": CUT_EVERY}}}
        with UpdateService(config) as service:
            url = service.base_url + "/packages/package.bin"
            whole_url = service.base_url + "/packages/whole/package200.bin"
            cut_url = service.base_url + "/packages/cut/package200.bin"
            curl_cut_url = service.base_url + "/packages/curlcut/package200.bin"
            ours, cpu, curl, floor, whole, cut, wire = [], [], [], [], [], [], []
            over_curl, over_floor, cut_over_whole = [], [], []
            curl_whole, curl_cut, curl_cut_over_whole = [], [], []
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
                pairs = []
                for pair_number in range(CUT_PAIRS_PER_ROUND):
                    service.reset_counts()
                    pair = cut_pair(probe, (whole_url, cut_url, curl_cut_url), cut_md5, folder,
                                    round_number * CUT_PAIRS_PER_ROUND + pair_number)
                    pair["wire"] = service.bytes_sent("/packages/cut/package200.bin")
                    pairs.append(pair)
                if round_number == 0:
                    continue
                ours.append(seconds)
                cpu.append(wait_cpu)
                curl.append(timed["curl"])
                floor.append(timed["floor"])
                over_curl.append(seconds / timed["curl"])
                over_floor.append(seconds / timed["floor"])
                for pair in pairs:
                    whole.append(pair["whole"])
                    cut.append(pair["cut"])
                    wire.append(pair["wire"])
                    cut_over_whole.append(pair["cut"] / pair["whole"])
                    curl_whole.append(pair["curl_whole"])
                    curl_cut.append(pair["curl_cut"])
                    curl_cut_over_whole.append(pair["curl_cut"] / pair["curl_whole"])
        benchlib.result("download_500MB", median(ours), median(curl), "1.25", paired=over_curl)
        benchlib.result("download_500MB_vs_wininet", median(ours), median(floor), "-",
                        paired=over_floor)
        # The waiting thread's processor time against the wall time it waited.
        benchlib.result("download_wait_cpu", median(cpu), median(ours), "0.05")
        benchlib.result("download_cut_wire_bytes", median(wire) / 1e6, CUT_SIZE / 1e6, "1.05",
                        unit="MB")
        benchlib.result("download_cut_every_40MB", median(cut), median(whole), "1.3",
                        paired=cut_over_whole)
        # curl's own cut download against its uncut one: what reconnecting
        # to this service costs any client.
        benchlib.result("download_cut_every_40MB_curl", median(curl_cut), median(curl_whole), "-",
                        paired=curl_cut_over_whole)
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
