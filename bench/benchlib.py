"""Shared helpers of the benchmarks: timing, Wine, and the result line that
bench/run_all.py gathers into one table."""
import os
import resource
import subprocess
import tempfile
import time

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
BUILD = os.environ.get("BUILD_DIR", os.path.join(ROOT, "build"))
BIN = os.environ.get("ZEMORA_BIN_DIR", os.path.join(BUILD, "bin"))


def wine_env(**extra):
    env = dict(os.environ)
    env.setdefault("WINEPREFIX", os.path.join(BUILD, "wineprefix"))
    env["WINEDEBUG"] = "-all"
    env.update(extra)
    return env


def win_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def timed(command, repeat=3, env=None, check=True):
    """Median wall time in seconds of `command` over `repeat` runs."""
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        done = subprocess.run(command, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
        if check and done.returncode != 0:
            raise SystemExit(f"benchmark command failed ({done.returncode}): {command}")
    times.sort()
    return times[len(times) // 2]


def run_with_peak_memory(command, env=None, poll_seconds=0.005):
    """Runs `command`; returns (wall seconds, peak private memory in MiB,
    stdout). Private (anonymous) memory leaves out mapped files, whose pages
    the system can drop and read again at will. Under Wine the process keeps
    its id while the loader turns into the Windows program."""
    start = time.perf_counter()
    process = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    peak_kib = 0
    status = f"/proc/{process.pid}/status"
    while process.poll() is None:
        try:
            with open(status) as f:
                for line in f:
                    if line.startswith("RssAnon:"):
                        peak_kib = max(peak_kib, int(line.split()[1]))
                        break
        except (OSError, ValueError):
            pass
        time.sleep(poll_seconds)
    out = process.stdout.read().decode("utf-8", "replace")
    process.wait()
    return time.perf_counter() - start, peak_kib / 1024.0, out


def _tree_rss_kib(root):
    """Resident memory of root and all its descendants now, in KiB."""
    children, rss = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            parent, pages = int(fields[1]), int(fields[21])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
        rss[int(entry)] = pages * (os.sysconf("SC_PAGE_SIZE") // 1024)
    total, todo = 0, [root]
    while todo:
        pid = todo.pop()
        total += rss.get(pid, 0)
        todo.extend(children.get(pid, []))
    return total


def run_measured(command, env=None, poll_seconds=0.02):
    """Runs `command` to its end; returns (wall seconds, peak MiB of its whole
    process tree). The peak is the larger of the tree's summed resident
    memory, sampled (the only measure that adds up processes running at
    once), and the kernel's exact peak of its largest single process."""
    with tempfile.TemporaryFile() as errors:
        start = time.perf_counter()
        process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL, stderr=errors)
        sampled = 0
        while True:
            # wait4's rusage folds in every descendant the child waited for.
            pid, status, usage = os.wait4(process.pid, os.WNOHANG)
            if pid:
                break
            sampled = max(sampled, _tree_rss_kib(process.pid))
            time.sleep(poll_seconds)
        seconds = time.perf_counter() - start
        process.returncode = os.waitstatus_to_exitcode(status)
        if process.returncode != 0:
            errors.seek(0)
            raise SystemExit(f"benchmark command failed ({process.returncode}): {command}\n"
                             + errors.read().decode("utf-8", "replace"))
    return seconds, max(sampled, usage.ru_maxrss) / 1024.0


def children_peak_rss_mib():
    return resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024.0


def median(values):
    """The middle value; of an even count, the upper of the two, as the
    paired ratios of result() take it."""
    return sorted(values)[len(values) // 2]


def result(name, ours, baseline, goal, unit="s", paired=None):
    """One result line. `paired`: the ratio of each round, ours against the
    baseline timed beside it; the ratio is then their median, and their
    spread is shown, since a drifting machine moves both sides of a pair
    alike but not the medians of two series."""
    ratio = ours / baseline if baseline else float("inf")
    spread = ""
    if paired:
        paired = sorted(paired)
        ratio = median(paired)
        spread = f" spread={paired[0]:.2f}..{paired[-1]:.2f}"
    # Near 1, two places would hide a miss of a goal of 1.0 by a few bytes.
    shown = f"{ratio:.6f}" if ratio != 1 and abs(ratio - 1) < 0.005 else f"{ratio:.2f}"
    print(f"RESULT name={name} ours={ours:.3f}{unit} baseline={baseline:.3f}{unit} "
          f"ratio={shown} goal={goal}{spread}", flush=True)
    return ratio


def make_random_file(path, size_bytes):
    if os.path.exists(path) and os.path.getsize(path) == size_bytes:
        return
    with open(path, "wb") as f:
        chunk = 1 << 20
        left = size_bytes
        while left > 0:
            n = min(chunk, left)
            f.write(os.urandom(n))
            left -= n
