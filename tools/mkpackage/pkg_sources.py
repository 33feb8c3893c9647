"""Where an added file of the new version can come from in the base: the
same content under another name (a rename, or a copy), or, for a file
renamed or moved and changed, a removed file it is likely to descend from."""

import re

from pkg_common import PATCH_TOOL_NAME, case_key

_DIGITS = re.compile(r"\d+")


def file_name(path):
    return case_key(path.rsplit("\\", 1)[-1])


def _folder(path):
    return case_key(path.rsplit("\\", 1)[0]) if "\\" in path else ""


def _stem(path):
    """A file name with its numbers dropped: version-stamped names of one
    library (libfoo-1.2.dll, libfoo-1.3.dll) share it."""
    return _DIGITS.sub("#", file_name(path))


def move_sources(added, deleted):
    """A removed file whose content reappears under a new name is renamed in
    place. Each removed file serves one target, so that no two operations
    touch it; a target of the same file name is served first."""
    by_content = {}
    for old_file in deleted:
        by_content.setdefault((old_file.size, old_file.md5), []).append(old_file)
    sources = {}
    for same_name_only in (True, False):
        for new_file in added:
            key = case_key(new_file.path)
            candidates = by_content.get((new_file.size, new_file.md5))
            if key in sources or not candidates:
                continue
            name = file_name(new_file.path)
            for source in candidates:
                if not same_name_only or file_name(source.path) == name:
                    candidates.remove(source)
                    sources[key] = source
                    break
    return sources


def patch_sources(added, old_tree, deleted, folder_ready):
    """For added files that no move serves: the base file to patch from.
    Updates read the base folder, never the staging folder, so one base file
    may serve many targets, and a removed one still serves. folder_ready(path)
    says whether the update may write into path's folder."""
    by_content = {}
    for old_file in old_tree:
        by_content.setdefault((old_file.size, old_file.md5), old_file)
    by_name, by_stem = {}, {}
    for old_file in deleted:
        by_name.setdefault(file_name(old_file.path), []).append(old_file)
        by_stem.setdefault(_stem(old_file.path), []).append(old_file)
    sources = {}
    for new_file in added:
        if case_key(new_file.path) == case_key(PATCH_TOOL_NAME) or \
                not folder_ready(new_file.path):
            continue   # the payload must carry a patch tool whole
        source = by_content.get((new_file.size, new_file.md5))
        if source is None:
            source = _likely_ancestor(new_file, by_name.get(file_name(new_file.path)) or
                                      by_stem.get(_stem(new_file.path)) or [])
        if source is not None:
            sources[case_key(new_file.path)] = source
    return sources


def _likely_ancestor(new_file, candidates):
    """Of removed files with the same (or same but for numbers) name, the one
    in the same folder, else the one closest in size; none whose size is
    too far off to share much."""
    close = [c for c in candidates if new_file.size <= 4 * c.size and c.size <= 4 * new_file.size]
    if not close:
        return None
    folder = _folder(new_file.path)
    return min(close, key=lambda c: (_folder(c.path) != folder, abs(c.size - new_file.size)))
