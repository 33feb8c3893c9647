"""The builder's native helpers, compiled for this machine on first use and
kept under the user's cache folder, named after their sources' digest."""

import hashlib
import os
import shutil
import threading

from pkg_common import PackageError, run_tool

_HERE = os.path.dirname(os.path.abspath(__file__))


def native_source(name):
    return os.path.join(_HERE, "native", name)


def _cache_folder():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "zemora-mkpackage")


def compiled_helper(name, inputs, libraries=(), needs=""):
    """The helper built from inputs (the first is the source to compile, the
    others what it includes); `needs` names the Debian packages it takes
    beyond a C++ compiler, for the message when the build fails."""
    digest = hashlib.sha256()
    for input_path in inputs:
        with open(input_path, "rb") as stream:
            digest.update(stream.read())
    path = os.path.join(_cache_folder(), "%s-%s" % (name, digest.hexdigest()[:16]))
    if os.path.isfile(path):
        return path
    compiler = shutil.which("c++") or shutil.which("g++")
    if not compiler:
        raise PackageError("the %s helper needs a C++ compiler for this machine "
                           "(Debian package g++)" % name)
    os.makedirs(_cache_folder(), exist_ok=True)
    # Steps on other threads may build the same helper at the same time.
    partial = "%s.%d.%d.part" % (path, os.getpid(), threading.get_ident())
    run_tool([compiler, "-O2", "-std=c++17", "-o", partial, inputs[0]] +
             ["-l" + library for library in libraries],
             "compiling the %s helper%s" % (name, " (needs %s)" % needs if needs else ""))
    os.replace(partial, path)
    return path
