"""stats_report.py over the inputs a statistics host really has: plain and
gzip-rotated logs, a missing file, lines that are not reports, and reports
with and without the install outcome."""
import gzip
import json
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("ZEMORA_SOURCE_DIR", os.path.join(HERE, "../.."))
REPORT = os.path.join(SOURCE_DIR, "tools", "publish", "stats_report.py")


def line(code, version="186", channel="abc", mac="AA-01", install=None, status="200"):
    query = "versionCode=%s&versionName=general&channel=%s&macAddress=%s" % (version, channel, mac)
    if install is not None:
        query += "&installResult=%s" % install
    return json.dumps({"time": "t", "addr": "127.0.0.1", "status": status,
                       "path": "/v2/stat/installer/fail/%d" % code, "query": query})


PLAIN = [line(3000, install=0), line(3000, mac="AA-02", install=23), line(3006),
         line(3000, version="187", channel="", mac="AA-03", install=0)]
ROTATED = [line(3000, version="187", mac="AA-04", install=0), line(3000, mac="AA-01", install=0)]
MALFORMED = ["not json", json.dumps({"path": "/other"}), json.dumps(["a list"]),
             line(3000, status="404"), "{\"path\": 7}"]


class StatsReportTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="zemora-stats-")

    def tearDown(self):
        for name in os.listdir(self.folder):
            os.remove(os.path.join(self.folder, name))
        os.rmdir(self.folder)

    def write(self, name, lines, compress=False):
        path = os.path.join(self.folder, name)
        data = ("\n".join(lines) + "\n").encode()
        with open(path, "wb") as f:
            f.write(gzip.compress(data) if compress else data)
        return path

    def run_report(self, *args):
        return subprocess.run([sys.executable, REPORT] + list(args), capture_output=True,
                              text=True)

    def test_inputs(self):
        plain = self.write("zemora-stats.log", PLAIN)
        rotated = self.write("zemora-stats.log.2.gz", ROTATED, compress=True)
        # logrotate's delaycompress leaves .1 plain; a gzip file is told by its content.
        renamed = self.write("zemora-stats.log.1", ROTATED[:1], compress=True)
        junk = self.write("junk.log", MALFORMED)
        broken = self.write("broken.gz", ["x"] * 10, compress=True)
        with open(broken, "r+b") as f:
            f.truncate(12)
        missing = os.path.join(self.folder, "gone.log")
        cases = [
            # name, files, (code, channel) counts, per version, install outcomes, skipped, unreadable
            ("plain", [plain], {(3000, "abc"): (2, 2), (3006, "abc"): (1, 1), (3000, ""): (1, 1)},
             {"186": (3, 2), "187": (1, 1)},
             {("186", "0"): (1, 1), ("186", "23"): (1, 1), ("186", "-"): (1, 1),
              ("187", "0"): (1, 1)}, 0, []),
            ("gzip beside plain", [plain, rotated, renamed],
             {(3000, "abc"): (5, 3), (3006, "abc"): (1, 1), (3000, ""): (1, 1)},
             {"186": (4, 2), "187": (3, 2)},
             {("186", "0"): (2, 1), ("186", "23"): (1, 1), ("186", "-"): (1, 1),
              ("187", "0"): (3, 2)}, 0, []),
            ("malformed lines", [junk], {}, {}, {}, len(MALFORMED), []),
            ("missing and broken files", [missing, broken, rotated],
             {(3000, "abc"): (2, 2)}, {"186": (1, 1), "187": (1, 1)},
             {("186", "0"): (1, 1), ("187", "0"): (1, 1)}, 0, [missing, broken]),
        ]
        for name, files, by_code, by_version, outcomes, skipped, unreadable in cases:
            with self.subTest(name):
                done = self.run_report("--json", *files)
                self.assertNotIn("Traceback", done.stderr)
                self.assertEqual(done.returncode, 1 if unreadable else 0, done.stderr)
                for path in unreadable:
                    self.assertIn("cannot read %s" % path, done.stderr)
                result = json.loads(done.stdout)
                self.assertEqual({(r["code"], r["channel"]): (r["reports"], r["machines"])
                                  for r in result["counts"]}, by_code)
                self.assertEqual({r["version_code"]: (r["reports"], r["machines"])
                                  for r in result["by_version"]}, by_version)
                self.assertEqual({(r["version_code"], r["install_result"]):
                                  (r["reports"], r["machines"])
                                  for r in result["install_outcomes"]}, outcomes)
                self.assertEqual(result["skipped"], skipped)
                self.assertEqual(result["unreadable"], unreadable)

    def test_text_tables(self):
        text = self.run_report(self.write("a.log", PLAIN)).stdout
        self.assertRegex(text, r"3000\s+0\s+abc\s+2\s+2")
        self.assertRegex(text, r"3000\s+0\s+\(none\)\s+1\s+1")
        self.assertRegex(text, r"\n186\s+3\s+2\n")
        self.assertRegex(text, r"\n186\s+23\s+1\s+1\n")
        self.assertTrue(text.endswith("skipped lines: 0\n"))


if __name__ == "__main__":
    unittest.main()
