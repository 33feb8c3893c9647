"""Whole updater runs against the local update service: the query, the
exit codes, the package download and the statistics report."""
import hashlib
import os
import socket
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("ZEMORA_SOURCE_DIR", os.path.join(HERE, "../.."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "updateservice"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "wholerun"))

from harness import WorkFolder, run_windows  # noqa: E402
from updateservice import UpdateService  # noqa: E402

QUERY = "/v2/update/ostrel?versionCode=186&versionName=general&channel="
REPORT_QUERY = "versionCode=186&versionName=general&channel=abc&macAddress="


def closed_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def full_reply(url, md5):
    return ("<update><updatable>true</updatable><url>%s</url><md5>%s</md5>"
            "<version_code>200</version_code></update>" % (url, md5))


class UpdateRunTest(unittest.TestCase):
    def setUp(self):
        self.work = WorkFolder()
        self.addCleanup(self.work.cleanup)
        self.package = self.work.file("source-pkg.exe")
        with open(self.package, "wb") as f:
            f.write(os.urandom(3 * 1024 * 1024 + 11))
        with open(self.package, "rb") as f:
            self.md5 = hashlib.md5(f.read()).hexdigest()
        self.service = UpdateService({})
        self.base = self.service.start()
        self.addCleanup(self.service.stop)

    def run_updater(self, args=("--parent=1", "--channel=abc"), service=None, **limits):
        env = self.work.env(ZEMORA_UPDATE_SERVICE=service or self.base,
                            ZEMORA_STAT_SERVICE=self.base, **limits)
        code, _ = run_windows("Update.exe", list(args), env=env, timeout=180)
        return code

    def offer_package(self, path="/packages/pkg.exe", md5=None, faults=None):
        url = self.base + path + "?token=1/2"
        self.service.set_config({
            "replies": {"abc": full_reply(url, md5 or self.md5)},
            "files": {path: self.package},
            "faults": faults or {},
        })

    def package_requests(self, path="/packages/pkg.exe"):
        return [r for r in self.service.requests() if r.startswith(path)]

    def test_nothing_offered_ends_quietly(self):
        self.service.set_config({"default_reply": "<update><updatable>false</updatable></update>"})
        self.assertEqual(self.run_updater(), 0)
        self.assertEqual(self.run_updater(["--parent=1"]), 0)
        self.assertEqual(self.service.requests(), [QUERY + "abc", QUERY])
        self.assertEqual(self.service.stats(), [])
        log = self.work.log()
        self.assertIn("no increment element found", log)
        self.assertIn("updatable is false", log)

    def test_failed_checks_exit_with_their_code_and_send_no_report(self):
        cases = [
            ("server error", {"default_reply": "<u/>",
                              "faults": {"/v2/update/ostrel": {"status": 500}}}, None, 3),
            ("no service", {}, "http://127.0.0.1:%d" % closed_port(), 3),
            ("no root element", {"default_reply": "this is not xml"}, None, 4),
            ("updatable without url",
             {"default_reply": "<u><updatable>true</updatable></u>"}, None, 4),
        ]
        for name, config, service, code in cases:
            with self.subTest(name):
                self.service.set_config(config)
                self.assertEqual(self.run_updater(service=service), code)
                self.assertEqual(self.service.stats(), [])
        log = self.work.log()
        self.assertIn("no root element found in update info", log)
        self.assertIn("no url element found", log)

    def test_a_query_whose_connection_breaks_is_asked_once_more(self):
        nothing = "<update><updatable>false</updatable></update>"
        for cuts, code in ((1, 0), (2, 3)):
            with self.subTest(cuts=cuts):
                self.service.set_config({"default_reply": nothing, "faults": {
                    "/v2/update/ostrel": {"cut_after": 0, "cuts": cuts}}})
                self.service.reset_counts()
                before = len(self.service.requests())
                self.assertEqual(self.run_updater(), code)
                self.assertEqual(self.service.requests()[before:], [QUERY + "abc"] * 2)

    def test_hostile_replies_end_with_a_code_and_a_log_line(self):
        big = 60 * 1024 * 1024
        cases = [
            ("end tags in a declaration", '<a><?xml version="></a>"?>' * 7700, 4,
             "update info nested deeper than 256 levels"),
            ("end tags eaten by broken UTF-8",
             b'<?xml version="1.0"?>' + b"<a>\xf0</a>" * 25000, 4, "update info refused"),
            ("nested 100,000 deep", "<a>" * 100000, 4, "update info refused"),
            ("60 MiB", b"<u>" + b"x" * big + b"</u>", 3, "update info request failed: error 223"),
        ]
        for name, reply, code, line in cases:
            with self.subTest(name):
                self.service.set_config({"default_reply": reply})
                self.assertEqual(self.run_updater(), code)
                self.assertIn(line, self.work.log())
        # The same 60 MiB as a saved reply for a relaunched updater.
        os.makedirs(self.work.file("Update"), exist_ok=True)
        with open(self.work.file("Update", "Update.xml"), "wb") as f:
            f.write(b"<u>" + b"x" * big + b"</u>")
        self.assertEqual(self.run_updater(["--parent=1", "--update_info=Update.xml"]), 4)
        self.assertIn("too large", self.work.log())
        self.assertEqual(self.service.stats(), [])

    def test_trickling_servers_are_given_up_within_the_limits(self):
        limits = {"ZEMORA_LOW_SPEED_BYTES": "1000", "ZEMORA_LOW_SPEED_SECONDS": "2",
                  "ZEMORA_QUERY_DEADLINE_SECONDS": "3", "ZEMORA_DOWNLOAD_BACKOFF_MS": "100"}
        trickle = {"delay_ms_per_chunk": 200, "chunk": 1}
        cases = [
            ("query", {"/v2/update/ostrel": trickle}, 3,
             "update info request failed: error 12002"),
            ("download", {"/packages/pkg.exe": trickle}, 6,
             "package download failed: error 12002"),
        ]
        for name, faults, code, line in cases:
            with self.subTest(name):
                self.offer_package(faults=faults)
                started = time.monotonic()
                self.assertEqual(self.run_updater(**limits), code)
                # Served whole, the trickle would take hours; the limits and a
                # process start under Wine take seconds.
                self.assertLess(time.monotonic() - started, 30)
                self.assertIn(line, self.work.log())
        self.assertFalse(os.path.exists(self.work.file("Update", "pkg.exe.tdl")))

    def test_a_full_package_is_fetched_verified_and_reported(self):
        self.offer_package()
        self.assertEqual(self.run_updater(), 0)
        stored = self.work.file("Update", "pkg.exe")
        with open(stored, "rb") as got, open(self.package, "rb") as want:
            self.assertEqual(got.read(), want.read())
        self.assertFalse(os.path.exists(stored + ".tdl"))
        self.assertEqual(self.package_requests(), ["/packages/pkg.exe?token=1/2"])
        stats = self.service.stats()
        self.assertEqual(len(stats), 1)
        self.assertEqual(stats[0]["path"], "/v2/stat/installer/fail/3000")
        self.assertTrue(stats[0]["raw_query"].startswith(REPORT_QUERY), stats[0]["raw_query"])

        # A later run finds the verified package and does not fetch it again.
        self.assertEqual(self.run_updater(), 0)
        self.assertEqual(len(self.package_requests()), 1)
        self.assertEqual([s["code"] for s in self.service.stats()], [3000, 3000])

    def test_a_transfer_cut_once_resumes_within_the_run(self):
        self.offer_package(faults={"/packages/pkg.exe": {"cut_after": 1500000, "cuts": 1}})
        self.assertEqual(self.run_updater(), 0)
        with open(self.work.file("Update", "pkg.exe"), "rb") as got, open(self.package, "rb") as want:
            self.assertTrue(got.read() == want.read())
        self.assertEqual(self.service.bytes_sent("/packages/pkg.exe"), os.path.getsize(self.package))
        self.assertEqual(len(self.package_requests()), 2)
        self.assertEqual(self.work.log().count("package download attempt broke off, trying again"), 1)
        self.assertEqual([s["code"] for s in self.service.stats()], [3000])

    def test_a_failed_download_exits_6_and_reports_3006(self):
        cases = [
            ("wrong md5", {"md5": "0123456789abcdef0123456789abcdef"}, True),
            # Every attempt starts over and breaks off at the same place.
            ("cut half way each time", {"faults": {"/packages/pkg.exe": {
                "cut_after": 1500000, "no_ranges": True}}}, False),
        ]
        for name, offer, file_left in cases:
            with self.subTest(name):
                stored = self.work.file("Update", "pkg.exe")
                if os.path.exists(stored):
                    os.remove(stored)  # the package a case before left behind
                stats_before = len(self.service.stats())
                self.offer_package(**offer)
                self.assertEqual(self.run_updater(ZEMORA_DOWNLOAD_BACKOFF_MS="100"), 6)
                stats = self.service.stats()[stats_before:]
                self.assertEqual([s["path"] for s in stats], ["/v2/stat/installer/fail/3006"])
                self.assertTrue(stats[0]["raw_query"].startswith(REPORT_QUERY))
                self.assertEqual(os.path.exists(stored), file_left)
                self.assertFalse(os.path.exists(stored + ".tdl"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
