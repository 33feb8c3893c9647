"""What checking a signed release adds to an update check: whole Update.exe
checks against the local update service with a signed reply, against the
same reply unsigned; and the check alone in process (parse, then the two
Ed25519 verifications and the rules), against the parse alone."""
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(__file__))
import benchlib  # noqa: E402

sys.path.insert(0, os.path.join(benchlib.ROOT, "tools", "updateservice"))
sys.path.insert(0, os.path.join(benchlib.ROOT, "tools", "trust"))
import trustlib  # noqa: E402
from updateservice import UpdateService  # noqa: E402

KEYS = os.path.join(benchlib.ROOT, "tests", "keys")
TRUST_STATE = "HKCU\\Software\\Varnholt\\Zemora\\UpdateTrust"
# Nothing to install: the check is all that runs.
UNSIGNED = (b'<?xml version="1.0" encoding="UTF-8"?>\n<update><updatable>false</updatable>'
            b'<version_code>187</version_code></update>\n')


def signed_reply():
    def key(name):
        return trustlib.load_signing_key(os.path.join(KEYS, name + ".key"))
    now = int(time.time())
    key_list = trustlib.sign(key("test_root"), trustlib.key_list_body(
        1, [("release", trustlib.public_key_of(key("test_release")), now + 86400)]))
    statement = trustlib.sign(key("test_release"), trustlib.statement_body(
        ["abc"], "2.0.0.0", 187, [("full", None, "ab" * 32, 1, "cd" * 16)], now, now + 86400))
    return trustlib.insert_signed_release(UNSIGNED, key_list, statement)


def whole_checks(service, folder, signed, rounds=9):
    """Median seconds of a whole check with each reply, the two taking
    turns so that the load of a shared machine falls on both alike."""
    env = benchlib.wine_env(ZEMORA_UPDATE_SERVICE=service.base_url,
                            ZEMORA_STAT_SERVICE=service.base_url,
                            ZEMORA_WORK_DIR=benchlib.win_path(folder))
    command = ["wine", os.path.join(benchlib.BIN, "Update.exe"), "--parent=1", "--channel=abc"]
    times = {"plain": [], "signed": []}
    for _ in range(rounds):
        for name, reply in (("plain", UNSIGNED), ("signed", signed)):
            # An unsigned reply after a signed one is refused: each turn starts afresh.
            subprocess.run(["wine", "reg", "delete", TRUST_STATE, "/f"], env=env,
                           capture_output=True)
            service.set_config({"replies": {"abc": reply.decode()}})
            times[name].append(benchlib.timed(command, repeat=1, env=env))
    return [sorted(times[name])[rounds // 2] for name in ("signed", "plain")]


def main():
    folder = tempfile.mkdtemp(prefix="zemora-bench-trust-")
    signed = signed_reply()
    with UpdateService({}) as service:
        checked, plain = whole_checks(service, folder, signed)
    subprocess.run(["wine", "reg", "delete", TRUST_STATE, "/f"], env=benchlib.wine_env(),
                   capture_output=True)
    benchlib.result("update_check_signed", checked, plain, "<=1.10")

    probe = os.path.join(benchlib.BIN, "release_check_probe.exe")
    paths = {}
    for name, reply in (("plain", UNSIGNED), ("signed", signed)):
        paths[name] = os.path.join(folder, name + ".xml")
        with open(paths[name], "wb") as f:
            f.write(reply)

    def per_check(mode):
        times = []
        for _ in range(3):
            out = subprocess.run(["wine", probe, benchlib.win_path(paths[mode]), "200", mode],
                                 env=benchlib.wine_env(), capture_output=True, text=True)
            if out.returncode != 0:
                raise SystemExit(f"release_check_probe failed ({out.returncode}) on {mode}")
            times.append(float(out.stdout))
        return sorted(times)[1]
    # Milliseconds per check; the goal is what the issue expects it to add.
    benchlib.result("release_check_in_process", per_check("signed"), per_check("plain"),
                    "a few ms added", unit="ms")
    for path in paths.values():
        os.remove(path)
    subprocess.run(["rm", "-rf", folder])


if __name__ == "__main__":
    main()
