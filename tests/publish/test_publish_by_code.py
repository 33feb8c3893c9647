"""Replies kept per version code: nginx answers each client with the increment
cut from its own release and every other code with the channel's reply;
a new release replaces the kept replies, and packages no reply names leave
the tree after a grace period."""
import hashlib
import http.client
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("ZEMORA_SOURCE_DIR", os.path.join(HERE, "../.."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "wholerun"))
from nginx_instance import Nginx, nginx_available, readable_temp_folder  # noqa: E402

PUBLISH = os.path.join(SOURCE_DIR, "tools", "publish", "publish.py")
QUERY = "/v2/update/ostrel?versionCode=%s&versionName=general&channel=%s"
HOUR = 3600
NOW = 1800000000


def publish(*args):
    return subprocess.run([sys.executable, PUBLISH] + [str(a) for a in args],
                          capture_output=True, text=True)


@unittest.skipUnless(nginx_available(), "nginx is not installed (scripts/setup.sh installs it)")
class RepliesByCodeTest(unittest.TestCase):
    def setUp(self):
        self.folder = readable_temp_folder("zemora-by-code-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.tree = os.path.join(self.folder, "tree")
        self.nginx = Nginx(os.path.join(self.folder, "nginx"))
        self.port = self.nginx.add_server("update", None, update_tree=self.tree)
        self.staged_port = self.nginx.add_server("staged", "set $zemora_stage staged;",
                                                 update_tree=self.tree)
        self.base = "http://localhost:%d" % self.port
        self.nginx.start()
        self.addCleanup(self.nginx.stop)

    def release(self, code, bases):
        """Packages and replies of one release: (channel reply, {base: reply},
        packages), each package named after the code it starts from."""
        files = {}
        for base in bases + ["latest"]:
            package = os.path.join(self.folder, "zemora-%d-from-%s.zzd" % (code, base))
            with open(package, "wb") as f:
                f.write(("%d from %s" % (code, base)).encode() * 100)
            with open(package, "rb") as f:
                md5 = hashlib.md5(f.read()).hexdigest()
            reply = os.path.join(self.folder, "reply-%d-from-%s.xml" % (code, base))
            with open(reply, "wb") as f:
                f.write(("<update><increment><version_name>general</version_name>"
                         "<version_code>%d</version_code><url>x</url><md5>%s</md5>"
                         "<checksum><file path=\"zemora.exe\" checksum=\"00\"/></checksum>"
                         "</increment><updatable>false</updatable></update>"
                         % (code, md5)).encode())
            files[base] = (reply, package)
        latest = files.pop("latest")
        args = ["--reply", latest[0], "--package", latest[1]]
        for base, (reply, package) in files.items():
            args += ["--reply-from", base, reply, "--package", package]
        return args

    def publish(self, *args, now=NOW):
        done = publish("--tree", self.tree, "--base-url", self.base, "--now", now, *args)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout

    def change(self, *args):
        done = publish("--tree", self.tree, *args)
        self.assertEqual(done.returncode, 0, done.stderr)

    def answer(self, code, channel="stable", port=None):
        connection = http.client.HTTPConnection("127.0.0.1", port or self.port, timeout=10)
        try:
            connection.request("GET", QUERY % (code, channel))
            response = connection.getresponse()
            body = response.read().decode()
        finally:
            connection.close()
        self.assertEqual(response.status, 200, (code, channel))
        return body.split("/packages/")[1].split("/")[1].split(".zzd")[0] \
            if "/packages/" in body else "nothing"

    def packages(self):
        return sorted(name for folder in os.listdir(os.path.join(self.tree, "packages"))
                      for name in os.listdir(os.path.join(self.tree, "packages", folder)))

    def test_each_code_gets_its_increment_and_others_the_channel_reply(self):
        self.publish("--channel", "stable", "--default", *self.release(300, ["200", "250"]))
        for channel in ("stable", "", "unknown"):
            self.assertEqual(self.answer(200, channel), "zemora-300-from-200", channel)
            self.assertEqual(self.answer(250, channel), "zemora-300-from-250", channel)
        # The live code, codes without a reply of their own and values that
        # try to name another file get the channel's reply.
        for code in ("300", "186", "", "0200", "200.xml", "200/../250", "..%2F..%2Fdefault",
                     "200%00", "9999999999", "2147483648"):
            self.assertEqual(self.answer(code), "zemora-300-from-latest", code)

    def test_a_new_release_replaces_the_kept_replies_and_old_packages_age_out(self):
        self.publish("--channel", "stable", *self.release(300, ["200", "250"]))
        old = self.packages()
        out = self.publish("--channel", "stable", *self.release(400, ["250", "300"]),
                           now=NOW + HOUR)
        self.assertEqual(self.answer(200), "zemora-400-from-latest")
        self.assertEqual(self.answer(250), "zemora-400-from-250")
        self.assertEqual(self.answer(300), "zemora-400-from-300")
        # Clients that read the last reply a moment ago may still be fetching.
        self.assertIn("retired packages/", out)
        self.assertTrue(set(old) <= set(self.packages()))
        # A staged reply still names one of them: it stays.
        self.publish("--channel", "beta", "--staged",
                     *self.release(300, ["200"])[:4], now=NOW + 2 * HOUR)
        out = self.publish("--channel", "stable", *self.release(400, ["250", "300"]),
                           now=NOW + 30 * HOUR)
        self.assertEqual(out.count("removed packages/"), 2, out)
        self.assertEqual(sorted(set(old) & set(self.packages())), ["zemora-300-from-latest.zzd"])
        self.assertEqual(self.answer(250), "zemora-400-from-250")

    def test_staged_codes_are_promoted_and_withdrawn_with_their_reply(self):
        self.publish("--channel", "stable", *self.release(300, ["200"]))
        self.publish("--channel", "stable", "--staged", *self.release(400, ["300"]))
        self.assertEqual(self.answer(300, port=self.staged_port), "zemora-400-from-300")
        self.assertEqual(self.answer(200, port=self.staged_port), "zemora-400-from-latest")
        self.assertEqual(self.answer(200), "zemora-300-from-200")
        self.change("--promote", "--channel", "stable")
        self.assertEqual(self.answer(300), "zemora-400-from-300")
        self.assertEqual(self.answer(200), "zemora-400-from-latest")
        self.change("--withdraw", "--channel", "stable")
        self.assertFalse(os.path.exists(os.path.join(self.tree, "replies", "live", "from",
                                                     "channel", "stable", "300.xml")))

    def test_refusals_leave_the_tree_as_it_was(self):
        self.publish("--channel", "stable", *self.release(300, ["200"]))
        before = self.answer(200)
        release = self.release(400, ["300"])
        other = self.release(500, ["300"])
        cases = [
            ("a code the release is not above", release[:4] + ["--reply-from", "400", release[6]],
             "would not take"),
            ("another release", release[:4] + ["--reply-from", "300", other[6],
                                               "--package", other[8]], "one release"),
            ("a code the updater never sends", release[:4] + ["--reply-from", "0300", release[6]],
             "leading zeros"),
            ("a code given twice", release + ["--reply-from", "300", release[6]], "twice"),
            ("more than kept", release + ["--keep", "0"], "--keep 0"),
            ("its package missing", release[:4] + release[4:7], "no --package has that MD5"),
        ]
        for what, args, message in cases:
            done = publish("--tree", self.tree, "--base-url", self.base, "--channel", "stable",
                           *args)
            self.assertNotEqual(done.returncode, 0, what)
            self.assertIn(message, done.stderr, what)
        self.assertEqual(self.answer(200), before)


if __name__ == "__main__":
    unittest.main()
