"""deploy/try-local.conf run exactly as its own header says: a release
published into its tree is served, and a statistics report lands in its log
where stats_report.py counts it."""
import hashlib
import http.client
import json
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.abspath(os.environ.get("ZEMORA_SOURCE_DIR", os.path.join(HERE, "../..")))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "wholerun"))
from nginx_instance import nginx_available  # noqa: E402

TRY = "/tmp/zemora-try"
NGINX = ["nginx", "-p", os.path.join(SOURCE_DIR, "deploy") + "/", "-c", "try-local.conf"]


def get(port, path):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.request("GET", path)
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


@unittest.skipUnless(nginx_available(), "nginx is not installed (scripts/setup.sh installs it)")
class TryLocalTest(unittest.TestCase):
    def setUp(self):
        shutil.rmtree(TRY, ignore_errors=True)
        os.makedirs(os.path.join(TRY, "tree"))
        os.chmod(TRY, 0o755)
        subprocess.run(NGINX, check=True, stdin=subprocess.DEVNULL, capture_output=True)
        self.addCleanup(shutil.rmtree, TRY, True)
        self.addCleanup(subprocess.run, NGINX + ["-s", "stop"], capture_output=True)

    def test_published_release_is_served_and_reports_counted(self):
        package = os.path.join(TRY, "zemora-2.0.0.0.zzd")
        with open(package, "wb") as f:
            f.write(os.urandom(4000))
        with open(package, "rb") as f:
            md5 = hashlib.md5(f.read()).hexdigest()
        reply = os.path.join(TRY, "reply.xml")
        with open(reply, "w") as f:
            f.write("<update><increment><version_code>200</version_code><url>x</url>"
                    "<md5>%s</md5><checksum><f path=\"zemora.exe\" checksum=\"00\"/></checksum>"
                    "</increment><updatable>false</updatable></update>" % md5)
        done = subprocess.run([sys.executable, os.path.join(SOURCE_DIR, "tools/publish/publish.py"),
                               "--tree", os.path.join(TRY, "tree"),
                               "--base-url", "http://127.0.0.1:18080", "--reply", reply,
                               "--package", package, "--default"], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stderr)

        status, body = get(18080, "/v2/update/ostrel?versionCode=186&versionName=general&channel=")
        self.assertEqual(status, 200)
        url = body.decode().split("<url>")[1].split("</url>")[0]
        self.assertTrue(url.startswith("http://127.0.0.1:18080/packages/"), url)
        status, data = get(18080, url[len("http://127.0.0.1:18080"):])
        self.assertEqual((status, hashlib.md5(data).hexdigest()), (200, md5))

        path = ("/v2/stat/installer/fail/3000?versionCode=186&versionName=general&channel="
                "&macAddress=AA-01&installResult=0")
        self.assertEqual(get(18081, path)[0], 200)
        counted = subprocess.run([sys.executable,
                                  os.path.join(SOURCE_DIR, "tools/publish/stats_report.py"),
                                  "--json", os.path.join(TRY, "stats.log")],
                                 capture_output=True, text=True, check=True)
        self.assertEqual(json.loads(counted.stdout)["install_outcomes"],
                         [{"version_code": "186", "install_result": "0", "reports": 1,
                           "machines": 1}])

    def test_a_staged_rollout_is_tried_on_one_machine(self):
        """18080 answers as to a client outside the rollout, 18082 as to one
        inside, as deploy/README.md tells."""
        replies = {}
        for name, code in (("live", 201), ("staged", 202)):
            replies[name] = os.path.join(TRY, name + ".xml")
            with open(os.path.join(TRY, name + ".zzd"), "wb") as f:
                f.write(name.encode() * 100)
            with open(replies[name], "w") as f:
                f.write("<update><increment><version_code>%d</version_code><url>x</url>"
                        "<md5>%s</md5></increment><updatable>false</updatable></update>"
                        % (code, hashlib.md5(name.encode() * 100).hexdigest()))
        publish = [sys.executable, os.path.join(SOURCE_DIR, "tools/publish/publish.py"),
                   "--tree", os.path.join(TRY, "tree"), "--base-url", "http://127.0.0.1:18080"]
        for name, extra in (("live", []), ("staged", ["--staged"])):
            done = subprocess.run(publish + ["--reply", replies[name], "--channel", "stable",
                                             "--package", os.path.join(TRY, name + ".zzd")] + extra,
                                  capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
        query = "/v2/update/ostrel?versionCode=186&versionName=general&channel=stable"
        self.assertIn(b"<version_code>201</version_code>", get(18080, query)[1])
        self.assertIn(b"<version_code>202</version_code>", get(18082, query)[1])
        done = subprocess.run(publish[:4] + ["--promote", "--channel", "stable"],
                              capture_output=True, text=True)
        self.assertIn("promoted the staged reply for stable to live (version code 202)",
                      done.stdout)
        for port in (18080, 18082):
            self.assertIn(b"<version_code>202</version_code>", get(port, query)[1])


if __name__ == "__main__":
    unittest.main()
