"""A main application that starts listening before it starts the updater
sees the run from its first packet: statusmon waits on the pipe name first,
Update.exe comes second, and 2003 and the first download progress (0) are
the first status packets to arrive."""
import os
import sys
import unittest
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "client"))

from slow_offer import SlowOffer  # noqa: E402
from test_statusmon_run import MonitoredRun, packets  # noqa: E402


class FirstPacketsTest(unittest.TestCase):
    def setUp(self):
        self.offer = SlowOffer(download_s=2.0)
        self.addCleanup(self.offer.cleanup)

    def test_a_client_waiting_first_receives_2003_and_the_first_2009(self):
        run = MonitoredRun(self.offer.work)
        pipe = run.pipe
        code = run.run_updater(self.offer.env(), self.offer.updater_args(pipe)[:-1])
        self.assertEqual(code, 0, self.offer.work.log())
        exit_code, events = run.finish()
        self.assertEqual(exit_code, 0, run.output)
        status = [(p["code"], p["parameter"]) for p in packets(events) if p["code"] >= 2000]
        self.assertEqual(status[:2], [(2003, None), (2009, 0)], status)
        self.assertIn((2016, 1), status)
        self.assertNotIn("write pack size for cmd 2003", self.offer.work.log())


if __name__ == "__main__":
    unittest.main()
