#!/usr/bin/env python3
"""The demo update: a sample Zemora 1.0.0.0 installed in a Wine prefix is
updated to 2.0.0.0 by Update.exe, with the status monitor in the main
application's place, from a package cut by mkpackage and served by the local
update service. The release is signed with the test keys of tests/keys/
(public, so they prove nothing: never for a real release), and the demo
shows the statement it signed and the check. Run by scripts/demo.sh after
the build."""
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("BUILD_DIR", os.path.join(ROOT, "build"))
os.environ["ZEMORA_BIN_DIR"] = os.path.join(BUILD, "bin")
os.environ.setdefault("WINEPREFIX", os.path.join(BUILD, "demo-prefix"))
os.environ["WINEDEBUG"] = "-all"
sys.path.insert(0, os.path.join(ROOT, "tests", "wholerun"))
sys.path.insert(0, os.path.join(ROOT, "tools", "updateservice"))

from harness import program, win_path  # noqa: E402
import install_fixture as fx  # noqa: E402
from updateservice import UpdateService  # noqa: E402

PIPE = "zemora-demo"
TRUST = os.path.join(ROOT, "tools", "trust", "trust.py")
KEYS = os.path.join(ROOT, "tests", "keys")


def step(text):
    print(f"\n== {text}", flush=True)


def test_key(name):
    return os.path.join(KEYS, name)


def sign_with_test_keys(demo):
    """The key list the test root signs for the test release and online
    keys, and the mkpackage options that sign with them."""
    key_list = os.path.join(demo, "key-list.txt")
    a_year = str(int(time.time()) + 365 * 86400)
    subprocess.run([sys.executable, TRUST, "keylist", "--root-key", test_key("test_root.key"),
                    "--epoch", "1", "--key", "release", test_key("test_release.pub"), a_year,
                    "--key", "online", test_key("test_online.pub"), a_year,
                    "--output", key_list], check=True)
    return ["--release-key", test_key("test_release.key"), "--key-list", key_list,
            "--root-pub", test_key("test_root.pub")]


def show_tree(root, label):
    """The folder as a tree, files with their sizes."""
    print(label)
    for folder, folders, files in os.walk(root):
        folders.sort()
        depth = os.path.relpath(folder, root).count(os.sep) + (folder != root)
        if folder != root:
            print("  " * depth + os.path.basename(folder) + "\\")
        for name in sorted(files):
            size = os.path.getsize(os.path.join(folder, name))
            print("  " * (depth + 1) + f"{name}  ({size:,} bytes)")


def explain_report(stats):
    """The statistics report as the vendor's service receives it."""
    for report in stats:
        code, query = report["code"], report["query"]
        install = query.get("installResult")
        print(f"statistics report {code}: the check ended with result {code - 3000}"
              f"{' (success)' if code == 3000 else ''}; install outcome "
              f"{'not reported' if install is None else install}"
              f"{' (installed)' if install == '0' else ''}; updater version code "
              f"{query.get('versionCode')}, channel '{query.get('channel')}'")
    if not stats:
        print("no statistics report was sent")


def show_statement(demo, reply):
    """What the release key signed, checked as the updater will check it."""
    path = os.path.join(demo, "reply.xml")
    with open(path, "w", encoding="utf-8") as f:
        f.write(reply)
    subprocess.run([sys.executable, TRUST, "verify", "--reply", path,
                    "--root-pub", test_key("test_root.pub"), "--channel", "abc",
                    "--installed", "1.0.0.0"])


def main():
    prefix = os.environ["WINEPREFIX"]
    drive_c = os.path.join(prefix, "drive_c")
    demo = os.path.join(BUILD, "demo")
    install = os.path.join(drive_c, "Zemora")
    work = os.path.join(drive_c, "ZemoraWork")
    for folder in (demo, install, work):
        shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(demo)
    os.makedirs(work)
    open(os.path.join(work, "Update.log"), "wb").close()

    step("A sample Zemora 1.0.0.0 installed in C:\\Zemora")
    old, new = os.path.join(demo, "1.0.0.0"), os.path.join(demo, "2.0.0.0")
    fx.make_old_version(old)
    fx.make_new_version(old, new)
    # New media that no patch can shorten: a package large enough for the
    # progress to move.
    fx.write(os.path.join(new, "data", "media.bin"), os.urandom(4 << 20))
    shutil.copytree(old, install)
    fx.set_install_dir("C:\\Zemora")
    subprocess.run(["wine", "reg", "add", fx.PRODUCT_KEY, "/v", "Version", "/d", "1.0.0.0", "/f"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    show_tree(install, "C:\\Zemora\\")

    with UpdateService({}) as service:
        base = service.base_url
        step(f"The local update service at {base}; mkpackage cuts 1.0.0.0 -> 2.0.0.0")
        package, config = fx.cut_package(old, new, demo, base + "/packages/pkg-2.0.0.0.zzd",
                                         extra=["--verify"] + sign_with_test_keys(demo))
        faults = config.setdefault("faults", {})
        faults["/v2/update/ostrel"] = {"delay_ms_per_chunk": 1000, "chunk": 1 << 20}
        # A slow line, so that the download's progress can be watched.
        faults["/packages/pkg-2.0.0.0.zzd"] = {"delay_ms_per_chunk": 150, "chunk": 256 << 10}
        service.set_config(config)
        print(f"package {os.path.basename(package)}: {os.path.getsize(package)} bytes, "
              "verified, signed with the test release key")
        step("The signed release statement in the reply, as trust.py verify reads it")
        show_statement(demo, config["replies"]["abc"])

        step("Update.exe runs; statusmon shows what the main application sees")
        env = dict(os.environ, ZEMORA_UPDATE_SERVICE=base, ZEMORA_STAT_SERVICE=base,
                   ZEMORA_WORK_DIR="C:\\ZemoraWork")
        monitor = subprocess.Popen(["wine", program("statusmon.exe"), "--pipe", PIPE,
                                    "--wait-ms", "60000", "--poll-ms", "500"],
                                   env=env, stdin=subprocess.DEVNULL)
        time.sleep(0.5)
        updater = subprocess.run(["wine", program("Update.exe"), "--parent=1a2b", "--channel=abc",
                                  "--update_path=C:\\Zemora\\", "--lp=\\\\.\\pipe\\" + PIPE],
                                 env=env, stdin=subprocess.DEVNULL)
        try:
            monitor.wait(timeout=60)
        except subprocess.TimeoutExpired:
            monitor.kill()
        print(f"Update.exe exit code: {updater.returncode}")
        stats = service.stats()

    step("What changed: the install folder now holds a folder per version")
    show_tree(install, "C:\\Zemora\\")
    same = fx.same_tree(os.path.join(install, "2.0.0.0"), new)
    print(f"C:\\Zemora\\2.0.0.0 equals the new version byte for byte: {same}")
    print(f"registry Version: {fx.registry_value(fx.PRODUCT_KEY, 'Version')}")
    explain_report(stats)
    step("The updater's log (C:\\ZemoraWork\\Update.log)")
    with open(os.path.join(work, "Update.log"), "rb") as f:
        log = f.read().decode("latin-1").replace("\r\n", "\n")
    sys.stdout.write(log)
    step("The updater's check of the signed statement")
    checks = [line for line in log.splitlines()
              if "statement" in line.lower() or "signed" in line.lower()]
    print("\n".join(checks) or "(no line of the log names the statement: this build checks no signatures)")
    step("The progress window of the main application, in a second run on Xvfb")
    sys.path.insert(0, os.path.join(ROOT, "tests", "client"))
    from window_run import demo_screenshots
    for path in demo_screenshots(demo) or ["none: Xvfb and xwd are missing"]:
        print(f"screenshot: {path}")
    return 0 if updater.returncode == 0 and same else 1


if __name__ == "__main__":
    sys.exit(main())
