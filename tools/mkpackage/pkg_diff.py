"""Turning an old and a new version folder into file operations and payload."""

import os
import shutil

from pkg_common import (PATCH_SUFFIX, PATCH_TOOL_NAME, UPDATER_NAME,
                        PackageError, case_key, md5_file)
from pkg_encode import (is_x86_code, patch_beats_whole, patch_candidates,
                        patch_clearly_wins, smallest_patch, whole_file_memory)
from pkg_parallel import Step, default_budget, run_steps
from pkg_sources import move_sources, patch_sources

UPDATE, NEW, DELETE, MOVE = "update", "new", "delete", "move"

# The updater's patch tool is a 32-bit program that maps the old file and
# holds about the new file's size in decoder memory, each as one contiguous
# block. A 32-bit Windows gives a process 2 GiB, split by the system's DLLs,
# so two free blocks of 256 MiB are what it can count on; beyond this size a
# file travels whole instead.
DEFAULT_PATCH_LIMIT = 256 * 1024 * 1024


class FileOp:
    """One operation of the manifest, with the local files it comes from."""

    def __init__(self, kind, path, old_file=None, new_file=None, old_path=""):
        self.kind = kind
        self.path = path            # "\"-separated, as the manifest names it
        self.old_file = old_file    # TreeFile of the base, when one is read
        self.new_file = new_file    # TreeFile of the new version, when one results
        self.old_path = old_path
        self.patch_file = None      # the chosen patch, once encoded
        self.patch_format = None

    @property
    def old_checksum(self):
        return self.old_file.md5 if self.old_file else ""

    @property
    def new_checksum(self):
        return self.new_file.md5 if self.new_file else ""

    @property
    def payload_name(self):
        """The file this operation needs under the payload prefix, if any."""
        if self.kind == UPDATE:
            return self.path + PATCH_SUFFIX
        if self.kind == NEW:
            return self.path
        return None

    def reads_base(self):
        """The base file whose content the result depends on, if any."""
        if self.kind == UPDATE or self.kind == MOVE:
            return self.old_file
        return None

    def __repr__(self):
        return "FileOp(%s %r%s)" % (self.kind, self.path,
                                    " from %r" % self.old_path if self.old_path else "")


class Plan:
    def __init__(self, ops, patch_tool, notes):
        self.ops = ops
        self.patch_tool = patch_tool    # local path of a patch tool to ship, or None
        self.notes = notes              # warnings for the release engineer


def _spell_like_base(path, old_tree):
    """Gives a new path the letter case of the base's folders it lands in, as
    Windows would resolve them."""
    parts = path.split("\\")
    for index in range(len(parts) - 1):
        folder = "\\".join(parts[:index + 1])
        existing = old_tree.folders.get(case_key(folder))
        if existing:
            parts[:index + 1] = existing.split("\\")
    return "\\".join(parts)


def _too_big(old_file, new_file, patch_limit):
    return max(old_file.size, new_file.size) > patch_limit


def plan_operations(old_tree, new_tree, patch_tool=None, detect_moves=True,
                    patch_limit=DEFAULT_PATCH_LIMIT, tool_creates_folders=False):
    notes = []
    updates, news, moves, deletes = [], [], [], []
    added = []
    for new_file in new_tree:
        old_file = old_tree.get(new_file.path)
        if old_file is None:
            added.append(new_file)
            continue
        if old_file.path != new_file.path:
            notes.append("%s is spelled %s in the new version; Windows keeps the "
                         "installed letter case" % (old_file.path, new_file.path))
        if old_file.same_content(new_file):
            continue
        if _too_big(old_file, new_file, patch_limit):
            news.append(FileOp(NEW, old_file.path, new_file=new_file))
            notes.append("%s is larger than %d bytes and travels whole"
                         % (old_file.path, patch_limit))
        else:
            updates.append(FileOp(UPDATE, old_file.path, old_file, new_file))
    deleted = [old_file for old_file in old_tree if new_tree.get(old_file.path) is None]

    sources = move_sources(added, deleted) if detect_moves else {}

    def folder_ready(path):
        folder = path.rsplit("\\", 1)[0] if "\\" in path else ""
        return tool_creates_folders or not folder or case_key(folder) in old_tree.folders
    unmoved = [new_file for new_file in added if case_key(new_file.path) not in sources]
    ancestors = patch_sources(unmoved, old_tree, deleted, folder_ready) if detect_moves else {}
    for new_file in added:
        target = _spell_like_base(new_file.path, old_tree)
        source = sources.get(case_key(new_file.path))
        ancestor = ancestors.get(case_key(new_file.path))
        if source:
            moves.append(FileOp(MOVE, target, source, new_file, old_path=source.path))
        elif ancestor and not _too_big(ancestor, new_file, patch_limit):
            updates.append(FileOp(UPDATE, target, ancestor, new_file, old_path=ancestor.path))
        else:
            news.append(FileOp(NEW, target, new_file=new_file))
    moved = {case_key(source.path) for source in sources.values()}
    for old_file in deleted:
        if case_key(old_file.path) not in moved:
            deletes.append(FileOp(DELETE, old_file.path, old_file=old_file))

    patch_tool = _settle_payload_names(updates, news, patch_tool, notes)

    # The updater verifies base files in list order and replaces itself at
    # its own entry: listing it last checks every other base file first.
    updates.sort(key=lambda op: (case_key(op.path) == case_key(UPDATER_NAME),
                                 case_key(op.path)))
    news.sort(key=lambda op: case_key(op.path))
    ops = updates + news + moves + deletes
    for folder in _empty_new_folders(old_tree, new_tree):
        notes.append("the empty folder %s of the new version is not carried: "
                     "the package holds files only" % folder)
    return Plan(ops, patch_tool, notes)


def _settle_payload_names(updates, news, patch_tool, notes):
    """Each payload file needs its own name; an update whose patch name is
    taken by a new file falls back to carrying the whole file."""
    while True:
        names = {}
        for op in news:
            names[case_key(op.payload_name)] = op
        clash = [op for op in updates if case_key(op.payload_name) in names]
        if not clash:
            break
        for op in clash:
            updates.remove(op)
            news.append(FileOp(NEW, op.path, new_file=op.new_file))
            notes.append("%s travels whole: its patch name %s is a file of the "
                         "new version" % (op.path, op.payload_name))
    shipped = names.get(case_key(PATCH_TOOL_NAME))
    if patch_tool and shipped:
        if md5_file(patch_tool) != shipped.new_file.md5:
            raise PackageError(
                "--patch-tool %r differs from the new version's own %s, which "
                "the payload carries at the same place" % (patch_tool, shipped.path))
        notes.append("the new version's own %s serves as the patch tool" % shipped.path)
        return None
    return patch_tool


def _empty_new_folders(old_tree, new_tree):
    holding = set()
    for new_file in new_tree:
        parts = case_key(new_file.path).split("\\")[:-1]
        for index in range(len(parts)):
            holding.add("\\".join(parts[:index + 1]))
    return sorted(folder for key, folder in new_tree.folders.items()
                  if key not in holding and key not in old_tree.folders)


def encode_updates(plan, scratch, level, formats, workers=None, memory_budget=None,
                   shared=None):
    """Makes each update's patch in the smallest applicable format; an update
    whose patch is not smaller than its file packed whole becomes a new-file
    operation. Every patch of every file is one step, run side by side on
    `workers` cores within `memory_budget` bytes (pkg_parallel). `shared`
    (a dict kept across the bases of one new version) hands a pair of old and
    new contents already encoded its patch and verdict again."""
    all_updates = [(index, op) for index, op in enumerate(plan.ops) if op.kind == UPDATE]
    pair = lambda op: (op.old_file.md5, op.new_file.md5, tuple(sorted(formats)),
                       case_key(op.path) == case_key(UPDATER_NAME))
    updates = [(index, op) for index, op in all_updates
               if shared is None or pair(op) not in shared]
    candidates = {index: patch_candidates(op.old_file.full, op.new_file.full,
                                          os.path.join(scratch, "patch-%d" % index),
                                          level, formats)
                  for index, op in updates}
    made = [candidate for index, _ in updates for candidate in candidates[index]]
    steps = {}
    for candidate in made:  # a candidate's own list holds those it comes after first
        steps[id(candidate)] = Step(candidate.make, candidate.memory, candidate.later,
                                    tuple(steps[id(first)] for first in candidate.after))
    if memory_budget is None:
        # A step that waits on others mostly finds it cannot win and ends at
        # once: the budget is what the others need, and one that does run
        # and needs more runs alone.
        memory_budget = default_budget([step for step in steps.values() if not step.after])
    sizes = run_steps([steps[id(candidate)] for candidate in made], workers, memory_budget)
    for candidate, size in zip(made, sizes):
        candidate.size = size
    chosen = {index: smallest_patch(candidates[index], op.new_file.full)
              for index, op in updates}
    # The updater replaces itself first only for an update of itself.
    weighed = [(index, op) for index, op in updates
               if case_key(op.path) != case_key(UPDATER_NAME) and
               not patch_clearly_wins(chosen[index][1], op.new_file.full, chosen[index][2])]
    verdicts = run_steps([Step(lambda size=chosen[index][1], full=op.new_file.full:
                               patch_beats_whole(size, full),
                               whole_file_memory(op.new_file.full)) for index, op in weighed],
                         workers, memory_budget)
    loses = {index for (index, _), wins in zip(weighed, verdicts) if not wins}
    for index, op in updates:
        if index in loses:
            os.remove(chosen[index][0])
        if shared is not None:
            shared[pair(op)] = (chosen[index], index not in loses)
    for index, op in all_updates:
        (path, size, name), wins = (shared[pair(op)] if shared is not None
                                    else (chosen[index], index not in loses))
        if wins:
            op.patch_file, op.patch_format = path, name
            continue
        plan.ops[index] = FileOp(NEW, op.path, new_file=op.new_file)
        plan.notes.append("%s travels whole: no patch is smaller than the file" % op.path)
    # A file that now travels whole may bear the payload name of another
    # update's patch (X.patch beside X): that update travels whole as well.
    # Updates stay first and in their order; new files join theirs.
    updates = [op for op in plan.ops if op.kind == UPDATE]
    news = [op for op in plan.ops if op.kind == NEW]
    rest = [op for op in plan.ops if op.kind not in (UPDATE, NEW)]
    _settle_payload_names(updates, news, None, plan.notes)
    news.sort(key=lambda op: case_key(op.path))
    plan.ops[:] = updates + news + rest


def write_payload(plan, payload_root):
    """Writes every payload file below payload_root; returns their relative
    "/"-separated names in three sorted groups: patches (stored as they are,
    being compressed already), x86 programs, and other files."""
    groups = {"patches": [], "x86": [], "other": []}
    for op in plan.ops:
        name = op.payload_name
        if name is None:
            continue
        relative = name.replace("\\", "/")
        target = os.path.join(payload_root, *relative.split("/"))
        os.makedirs(os.path.dirname(target), exist_ok=True)
        if op.kind == UPDATE:
            shutil.copyfile(op.patch_file, target)
            groups["patches"].append(relative)
        else:
            shutil.copyfile(op.new_file.full, target)
            groups["x86" if is_x86_code(target) else "other"].append(relative)
    if plan.patch_tool:
        target = os.path.join(payload_root, PATCH_TOOL_NAME)
        shutil.copyfile(plan.patch_tool, target)
        groups["x86" if is_x86_code(target) else "other"].append(PATCH_TOOL_NAME)
    return {key: sorted(names) for key, names in groups.items()}
