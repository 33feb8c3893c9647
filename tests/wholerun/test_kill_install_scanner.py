"""The kill test with an on-access scanner holding every fresh file of the
install and work folders for 300 ms: a kill and the rerun must still leave
one complete version."""
import os
import sys
import unittest

os.environ.setdefault("ZEMORA_KILL_SCANNER_MS", "300")
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_kill_install import KillPointsTest  # noqa: E402,F401

if __name__ == "__main__":
    unittest.main()
