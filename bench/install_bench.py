"""The whole incremental install of a 200 MB, 2,000-file application (10 % of
the files patched, 5 % new) against its floor measured in the same run, with
the mechanisms the install must use on this platform: the shell's file
operation copying the same base under Wine from and to the folders the
install uses (Wine's cost per file grows with the folders' depth), one start of an empty windowless
program per patched file under Wine spread over as many workers as the
updater uses on an idle machine, plus the native unpacking, decoding and
hashing. An info line adds what crash safety costs on the same platform:
every file of the copy written to disk, and the base hard-linked into its
version folder and the old names removed. The install runs from the flat
layout (a first update, which also moves the old version into a folder of
its own) and from the versioned layout (every later update), each against
the floor that copies from its layout's base folder. The native floor (cp, native 7zz,
zstd across the cores, hashing) is printed as a further line: under Wine the
shell's copy and the process starts alone cost several times the native
floor. Single runs vary by seconds on a shared machine, so the install and
its floor are run in turns, five times each, and the median of the rounds'
ratios is given with their spread;
the install's own step times are printed from its log. Also the peak private
memory of the install of a package with 100 MB of new files against one
with 50 MB: the package is mapped, not read into memory, and the decoder's
dictionary is 16 MB whatever the payload, so beyond that it stays flat."""
import concurrent.futures
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tests", "wholerun"))
sys.path.insert(0, os.path.join(HERE, "..", "tools", "mkpackage"))
import benchlib  # noqa: E402
from benchlib import median  # noqa: E402

os.environ.setdefault("ZEMORA_BIN_DIR", benchlib.BIN)
from install_fixture import make_old_version  # noqa: E402
import mkpackage  # noqa: E402,F401
from pkg_container import read_container  # noqa: E402
from pkg_apply import apply_patch  # noqa: E402

FILES, SIZE = 2000, 100 * 1000
ROUNDS = 5


def make_versions(root):
    """The old version and the new one before its new files are added."""
    old, new = os.path.join(root, "old"), os.path.join(root, "new-template")
    make_old_version(old)
    for i in range(FILES):
        path = os.path.join(old, "data", "d%02d" % (i % 40), "f%04d.bin" % i)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(os.urandom(SIZE))
    shutil.copytree(old, new)
    for i in range(0, FILES, 10):  # 10 % patched
        with open(os.path.join(new, "data", "d%02d" % (i % 40), "f%04d.bin" % i), "r+b") as f:
            f.seek(SIZE // 2)
            f.write(os.urandom(2000))
    with open(os.path.join(new, "zemora.exe"), "ab") as f:
        f.write(b"2.0")
    return old, new


def new_version(root, template, size):
    """The new version with 5 % of the file count added as files of `size` bytes."""
    new = os.path.join(root, "new-%d" % size)
    shutil.copytree(template, new)
    os.makedirs(os.path.join(new, "data", "added"))
    for i in range(FILES // 20):
        with open(os.path.join(new, "data", "added", "n%04d.bin" % i), "wb") as f:
            f.write(os.urandom(size))
    return new


def probe(*arguments):
    done = subprocess.run(["wine", os.path.join(benchlib.BIN, "floor_probe.exe")] + list(arguments),
                          env=benchlib.wine_env(), capture_output=True, text=True)
    m = re.search(r"seconds=([\d.]+) ok=1", done.stdout)
    if not m:
        raise SystemExit("floor_probe failed: %s %s" % (done.stdout, done.stderr))
    return float(m.group(1))


def floor_copy(root, old, versioned):
    """The shell's copy of the base from and to the folders the install
    copies from and to: under Wine every file's path costs for each of its
    folder levels, and the staging folder lies three levels down in the work
    folder. The same copy into a folder three levels down took 1.2-1.5 times
    as long as into one at the top, ten levels down twice as long."""
    box = os.path.join(root, "floor-box")
    source = os.path.join(box, "install", *(["1.0.0.0"] if versioned else []))
    shutil.copytree(old, source)
    target = os.path.join(root, "floor-work", "Update", "Zemora", "2.0.0.0")
    os.makedirs(target)
    os.sync()
    seconds = probe("copy", benchlib.win_path(source), benchlib.win_path(target))
    shutil.rmtree(box, ignore_errors=True)
    return seconds, target


def platform_floor(root, old, patched, decode_seconds, workers):
    """The shell's copy of the base (flat and versioned layout) and one empty
    program start per patch under Wine on the install's number of workers,
    plus the native unpacking, decoding and hashing: ({layout: seconds},
    seconds with crash safety added to the flat layout's)."""
    copies = {}
    for versioned in (True, False):
        copies[versioned], target = floor_copy(root, old, versioned)
        if versioned:
            shutil.rmtree(os.path.join(root, "floor-work"), ignore_errors=True)
    flush = probe("flush", benchlib.win_path(target))
    shutil.rmtree(os.path.join(root, "floor-work"), ignore_errors=True)
    target = os.path.join(root, "floor-links")
    links = probe("links", benchlib.win_path(old), benchlib.win_path(target))
    shutil.rmtree(target, ignore_errors=True)
    os.sync()
    starts = probe("starts", benchlib.win_path(os.path.join(benchlib.BIN, "empty_program.exe")),
                   str(patched), str(workers))
    print(f"# platform floor: shell copy {copies[False]:.2f} s (versioned layout "
          f"{copies[True]:.2f} s), {patched} program starts on {workers} workers {starts:.2f} s, "
          f"native unpack, decode and hash {decode_seconds:.2f} s; crash safety: flushing the "
          f"copy {flush:.2f} s, linking and unlinking the base {links:.2f} s", file=sys.stderr)
    floors = {layout: copy + starts + decode_seconds for layout, copy in copies.items()}
    return floors, floors[False] + flush + links


def floor(root, old, package):
    """The native floor: (seconds, patched files, seconds of unpacking,
    decoding and hashing alone)."""
    for scratch in ("floor-staging", "floor-unpacked"):
        shutil.rmtree(os.path.join(root, scratch), ignore_errors=True)
    os.sync()
    start = time.perf_counter()
    staging = os.path.join(root, "floor-staging")
    shutil.copytree(old, staging)
    unpack_start = time.perf_counter()
    with open(package, "rb") as f:
        payload = read_container(f.read()).subpackages[1]
    archive = os.path.join(root, "floor-payload.7z")
    with open(archive, "wb") as f:
        f.write(payload)
    unpacked = os.path.join(root, "floor-unpacked")
    subprocess.run(["7zz", "x", "-y", "-o" + unpacked, archive], check=True, stdout=subprocess.DEVNULL)
    patches = []
    for folder, _, names in os.walk(unpacked):
        for n in names:
            if n.endswith(".patch"):
                rel = os.path.relpath(os.path.join(folder, n), unpacked).split(os.sep, 1)[1][:-6]
                patches.append((os.path.join(folder, n), rel))

    def apply(item):
        patch, rel = item
        target = os.path.join(staging, rel)
        apply_patch(os.path.join(old, rel), patch, target)
        with open(target, "rb") as f:
            return hashlib.md5(f.read()).hexdigest()

    with concurrent.futures.ThreadPoolExecutor(os.cpu_count()) as pool:
        list(pool.map(apply, patches))
    end = time.perf_counter()
    return end - start, len(patches), end - unpack_start


def cut(root, old, new, name):
    package = os.path.join(root, name)
    subprocess.run([sys.executable, os.path.join(HERE, "..", "tools", "mkpackage", "mkpackage.py"),
                    "--old", old, "--new", new, "--old-version", "1.0.0.0", "--new-version", "2.0.0.0",
                    "--channel", "bench", "--url", "http://x/pkg.zzd", "--output", package,
                    "--version-code", "200", "--no-moves"], check=True, stdout=subprocess.DEVNULL)
    return package


def install(root, old, package, name, versioned=False, scanner_ms=0):
    """Our install over a fresh copy of `old`: (seconds of work, peak MiB,
    workers it used, {step: seconds}). The flat layout is a first update,
    which also moves the old version into its own folder; every later
    update starts from the versioned layout."""
    box = os.path.join(root, "box-" + name)
    shutil.copytree(old, os.path.join(box, "install", *(["1.0.0.0"] if versioned else [])))
    work = os.path.join(root, "work-" + name)
    os.makedirs(work)
    open(os.path.join(work, "Update.log"), "wb").close()
    env = benchlib.wine_env(ZEMORA_WORK_DIR=benchlib.win_path(work))
    os.sync()  # each timing starts with nothing of the others' left to write
    scanner = None
    if scanner_ms:
        # Holds every fresh file for a while, as on-access scanners do.
        scanner = subprocess.Popen(["wine", os.path.join(benchlib.BIN, "file_scanner.exe"),
                                    str(scanner_ms), benchlib.win_path(box), benchlib.win_path(work)],
                                   env=benchlib.wine_env(), stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        time.sleep(1)
    try:
        seconds, peak, out = benchlib.run_with_peak_memory(
            ["wine", os.path.join(benchlib.BIN, "package_fuzz.exe"), "install",
             benchlib.win_path(box) + "\\", benchlib.win_path(package)], env=env)
    finally:
        if scanner:
            scanner.kill()
            scanner.wait()
    if "result 0" not in out:
        raise SystemExit("install failed: " + out)
    workers = 1
    with open(os.path.join(work, "Update.log"), encoding="latin-1") as f:
        log = f.read()
    shutil.rmtree(work, ignore_errors=True)
    steps = {step: int(ms) / 1000.0 for step, ms in re.findall(r"install step ([a-z ]+): (\d+) ms", log)}
    sample = re.search(r"cpu idle ration: \d+%, suitable thread: (\d+)", log)
    if sample:
        seconds -= 2.0  # the fixed idle sample is not part of the work
        steps["file operations"] = steps.get("file operations", 2.0) - 2.0
        workers += int(sample.group(1))
    shutil.rmtree(box, ignore_errors=True)
    return seconds, peak, workers, steps


def main():
    root = tempfile.mkdtemp(prefix="zemora-bench-install-")
    try:
        old, template = make_versions(root)
        package = cut(root, old, new_version(root, template, SIZE), "pkg.zzd")
        rounds, versioned, floors, versioned_floors, safe_floors, natives = [], [], [], [], [], []
        for round_number in range(ROUNDS):
            rounds.append(install(root, old, package, "small-%d" % round_number))
            versioned.append(install(root, old, package, "versioned-%d" % round_number, True))
            native, patched, decode = floor(root, old, package)
            natives.append(native)
            layout_floors, safe_seconds = platform_floor(root, old, patched, decode, rounds[-1][2])
            floors.append(layout_floors[False])
            versioned_floors.append(layout_floors[True])
            safe_floors.append(safe_seconds)
            print("# round %d: install %.2f s on %d workers (%s), platform floor %.2f s" % (
                round_number + 1, rounds[-1][0], rounds[-1][2],
                ", ".join("%s %.2f" % item for item in rounds[-1][3].items()), floors[-1]),
                file=sys.stderr, flush=True)
            print("#   versioned layout: install %.2f s (%s), platform floor %.2f s" % (
                versioned[-1][0], ", ".join("%s %.2f" % item for item in versioned[-1][3].items()),
                versioned_floors[-1]),
                file=sys.stderr, flush=True)
        ours, baseline, native = median([r[0] for r in rounds]), median(floors), median(natives)
        peak = max(r[1] for r in rounds)
        scanned = install(root, old, package, "scanner", scanner_ms=300)
        peaks = {}
        for factor in (5, 10):
            larger = cut(root, old, new_version(root, template, SIZE * factor), "pkg-%d.zzd" % factor)
            peaks[factor] = (os.path.getsize(larger), install(root, old, larger, str(factor))[1])
        print(f"# {FILES} files of {SIZE} bytes, {patched} patched; peak private memory: "
              + ", ".join(f"{size // 1000} kB package {mib:.1f} MiB" for size, mib in
                          [(os.path.getsize(package), peak)] + list(peaks.values())), file=sys.stderr)
        # Each install against the floor timed in its own round: a busy
        # machine moves both alike, not the medians of two series.
        benchlib.result("incremental_install_200MB", ours, baseline, "<=1.2",
                        paired=[r[0] / f for r, f in zip(rounds, floors)])
        benchlib.result("incremental_install_200MB_versioned_layout",
                        median([r[0] for r in versioned]), median(versioned_floors), "<=1.2",
                        paired=[v[0] / f for v, f in zip(versioned, versioned_floors)])
        benchlib.result("incremental_install_200MB_with_crash_safety_floor", ours,
                        median(safe_floors), "info",
                        paired=[r[0] / f for r, f in zip(rounds, safe_floors)])
        benchlib.result("incremental_install_200MB_native_floor", ours, native, "info")
        benchlib.result("incremental_install_200MB_scanner_300ms", scanned[0], ours, "info")
        benchlib.result("install_peak_mem_2x_pkg", peaks[10][1], peaks[5][1], "<=1.1", unit="MiB")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
