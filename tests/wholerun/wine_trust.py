"""Trust in a private root certificate for the test's Wine prefix only: the
same entry tools/publish/wine_trust_root.py makes for a trial."""
import os
import sys

from harness import SOURCE_DIR, wine_env

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "publish"))
import wine_trust_root  # noqa: E402


class TrustedRoot(wine_trust_root.TrustedRoot):
    def __init__(self, der):
        super().__init__(der, env=wine_env())
