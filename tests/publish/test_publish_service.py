"""The production update service: publish.py lays out a release tree, the
repository's nginx configuration serves it, stats_report.py counts the
statistics log. Plain HTTP on loopback; no Windows program is involved."""
import hashlib
import http.client
import json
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
REPORT = os.path.join(SOURCE_DIR, "tools", "publish", "stats_report.py")
QUERY = "/v2/update/ostrel?versionCode=186&versionName=general&channel="


def reply(url, md5, code=200, full=None):
    full_part = ("<updatable>true</updatable><url>%s</url><md5>%s</md5>" % full if full
                 else "<updatable>false</updatable>")
    return ("<update><increment><version_name>general</version_name>"
            "<version_code>%d</version_code><url>%s</url><md5>%s</md5>"
            "<checksum><file path=\"zemora.exe\" checksum=\"00\"/></checksum></increment>"
            "%s</update>" % (code, url, md5, full_part)).encode()


def publish(*args):
    return subprocess.run([sys.executable, PUBLISH] + list(args), capture_output=True, text=True)


@unittest.skipUnless(nginx_available(), "nginx is not installed (scripts/setup.sh installs it)")
class PublishedServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = readable_temp_folder("zemora-publish-")
        cls.tree = os.path.join(cls.folder, "tree")
        cls.nginx = Nginx(os.path.join(cls.folder, "nginx"))
        cls.port = cls.nginx.add_server("update", None, update_tree=cls.tree)
        cls.stat_port = cls.nginx.add_server("stat", None, stats=True)
        cls.base = "http://localhost:%d" % cls.port
        cls.packages = {}
        for name, size in (("pkg-2.0.zzd", 70000), ("full-2.0.exe", 5000), ("pkg-3.0.zzd", 900)):
            path = os.path.join(cls.folder, name)
            with open(path, "wb") as f:
                f.write(os.urandom(size))
            cls.packages[name] = path
        cls.replies = {}
        for name, data in (("abc", reply("http://old/p", cls.md5("pkg-2.0.zzd"), 200,
                                         ("http://old/f", cls.md5("full-2.0.exe").upper()))),
                           ("none", b"<update><updatable>false</updatable></update>")):
            cls.replies[name] = os.path.join(cls.folder, name + ".xml")
            with open(cls.replies[name], "wb") as f:
                f.write(data)
        done = publish("--tree", cls.tree, "--base-url", cls.base + "/", "--channel", "abc",
                       "--channel", "stable", "--reply", cls.replies["abc"],
                       "--package", cls.packages["pkg-2.0.zzd"],
                       "--package", cls.packages["full-2.0.exe"])
        assert done.returncode == 0, done.stderr
        done = publish("--tree", cls.tree, "--default", "--reply", cls.replies["none"])
        assert done.returncode == 0, done.stderr
        cls.nginx.start()

    @classmethod
    def tearDownClass(cls):
        cls.nginx.stop()
        shutil.rmtree(cls.folder, ignore_errors=True)

    @classmethod
    def md5(cls, name):
        with open(cls.packages[name], "rb") as f:
            return hashlib.md5(f.read()).hexdigest()

    def get(self, path, port=None, headers=None, method="GET", source="127.0.0.1"):
        connection = http.client.HTTPConnection("127.0.0.1", port or self.port, timeout=10,
                                                source_address=(source, 0))
        try:
            connection.request(method, path, headers=headers or {})
            response = connection.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            connection.close()

    def test_each_channel_gets_its_reply_and_others_the_default(self):
        status, headers, abc = self.get(QUERY + "abc")
        self.assertEqual(status, 200)
        self.assertTrue(headers["Content-Type"].startswith("text/xml"))
        self.assertIn("no-cache", headers["Cache-Control"])
        self.assertIn(b"<url>%s/packages/" % self.base.encode(), abc)
        self.assertEqual(self.get(QUERY + "stable")[2], abc)
        default = self.get(QUERY + "")[2]
        self.assertIn(b"<updatable>false</updatable>", default)
        for channel in ("zzz", "ABC", "../live/channel/abc", "..%2Flive%2Fchannel%2Fabc",
                        "abc%00", ".hidden"):
            self.assertEqual(self.get(QUERY + channel)[:3:2], (200, default), channel)
        self.assertEqual(self.get("/v2/update/ostrel")[2], default)
        self.assertEqual(self.get(QUERY + "abc", method="POST")[0], 403)

    def test_packages_are_content_addressed_cached_and_resumable(self):
        abc = self.get(QUERY + "abc")[2].decode()
        urls = [line.strip()[5:-6] for line in abc.splitlines() if line.strip().startswith("<url>")]
        self.assertEqual(len(urls), 2)
        for url, name in zip(urls, ("pkg-2.0.zzd", "full-2.0.exe")):
            with open(self.packages[name], "rb") as f:
                data = f.read()
            path = url[len(self.base):]
            self.assertEqual(path, "/packages/%s/%s" % (hashlib.sha256(data).hexdigest(), name))
            status, headers, body = self.get(path)
            self.assertEqual((status, body), (200, data))
            self.assertIn("immutable", headers["Cache-Control"])
            self.assertEqual(headers["Accept-Ranges"], "bytes")
            status, headers, body = self.get(path, headers={"Range": "bytes=1000-"})
            self.assertEqual((status, body), (206, data[1000:]))
        for path in ("/packages/", "/packages/00/pkg-2.0.zzd", "/replies/live/default.xml",
                     "/v2/update/ostrel/", "/.incoming/"):
            self.assertEqual(self.get(path)[0], 404, path)

    def test_publishing_refuses_what_would_break_clients(self):
        cases = [
            ("no package for the offered MD5",
             ["--channel", "abc", "--reply", self.replies["abc"], "--package",
              self.packages["pkg-3.0.zzd"]], "no --package has that MD5"),
            ("channel the server would not route",
             ["--channel", "a/b", "--reply", self.replies["none"]], "channel 'a/b'"),
            ("a package the reply does not offer",
             ["--channel", "abc", "--reply", self.replies["none"], "--package",
              self.packages["pkg-3.0.zzd"]], "does not offer"),
        ]
        before = self.get(QUERY + "abc")[2]
        for what, args, message in cases:
            done = publish("--tree", self.tree, "--base-url", self.base, *args)
            self.assertEqual(done.returncode, 1, what)
            self.assertIn(message, done.stderr, what)
        self.assertEqual(self.get(QUERY + "abc")[2], before)

    def test_a_staged_reply_reaches_a_share_of_clients_until_promoted(self):
        staged_reply = os.path.join(self.folder, "staged.xml")
        with open(staged_reply, "wb") as f:
            f.write(reply("x", self.md5("pkg-3.0.zzd"), 300))
        done = publish("--tree", self.tree, "--base-url", self.base, "--channel", "beta",
                       "--staged", "--reply", staged_reply, "--package", self.packages["pkg-3.0.zzd"])
        self.assertEqual(done.returncode, 0, done.stderr)
        sources = ["127.0.%d.%d" % (i // 200, 1 + i % 200) for i in range(300)]
        bodies = [self.get(QUERY + "beta", source=s)[2] for s in sources]
        staged = [b for b in bodies if b"<version_code>300</version_code>" in b]
        self.assertTrue(10 <= len(staged) <= 75, len(staged))
        self.assertTrue(all(b"<updatable>false</updatable>" in b for b in bodies if b not in staged))
        self.assertEqual(publish("--tree", self.tree, "--promote", "--channel", "beta").returncode, 0)
        bodies = [self.get(QUERY + "beta", source=s)[2] for s in sources[:40]]
        self.assertTrue(all(b"<version_code>300</version_code>" in b for b in bodies))
        # A rollout called off: the staged reply goes, everyone keeps the live one.
        done = publish("--tree", self.tree, "--channel", "beta", "--staged",
                       "--reply", self.replies["none"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(publish("--tree", self.tree, "--withdraw", "--staged", "--channel",
                                 "beta").returncode, 0)
        bodies = [self.get(QUERY + "beta", source=s)[2] for s in sources[:40]]
        self.assertTrue(all(b"<version_code>300</version_code>" in b for b in bodies))

    def test_statistics_reports_are_logged_and_counted(self):
        sent = [("3000", "abc", "AA-01"), ("3006", "abc", "AA-02"), ("3006", "abc", "AA-02"),
                ("3000", "", "AA-03"), ("3006", "stable", "AA-01")]
        for code, channel, mac in sent:
            path = ("/v2/stat/installer/fail/%s?versionCode=186&versionName=general"
                    "&channel=%s&macAddress=%s" % (code, channel, mac))
            self.assertEqual(self.get(path, port=self.stat_port)[0], 200)
        self.assertEqual(self.get("/v2/stat/installer/fail/x", port=self.stat_port)[0], 404)
        self.assertEqual(self.get("/", port=self.stat_port)[0], 404)
        lines = self.nginx.log_lines("stats")
        self.assertEqual(len(lines), len(sent))
        done = subprocess.run([sys.executable, REPORT, "--json", self.nginx.log_path("stats")],
                              capture_output=True, text=True, check=True)
        counts = {(row["code"], row["channel"]): (row["reports"], row["machines"])
                  for row in json.loads(done.stdout)["counts"]}
        self.assertEqual(counts, {(3000, "abc"): (1, 1), (3006, "abc"): (2, 1),
                                  (3000, ""): (1, 1), (3006, "stable"): (1, 1)})
        table = subprocess.run([sys.executable, REPORT, "-"], input="junk\n" + "\n".join(lines),
                               capture_output=True, text=True, check=True).stdout
        self.assertIn("skipped lines: 1", table)
        self.assertRegex(table, r"3006\s+6\s+abc\s+2\s+1")


if __name__ == "__main__":
    unittest.main()
