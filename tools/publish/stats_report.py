#!/usr/bin/env python3
"""Counts the updaters' statistics reports from the log that deploy/nginx/
writes (one JSON object a line, format zemora_stats), also where logrotate
has compressed it with gzip.

    stats_report.py LOG [LOG...] [--json]

Three tables:
- per report code and channel: a report's path ends in 3000 + the run's
  result code, so 3000 is a good check and 3006 a failed download;
- per version code of the reporting updater: how many machines run which
  release;
- per version code and install outcome: the "installResult" a report
  carries when the run installed something (0 installed; anything else
  failed, with that result code), or "-" when it did not say.
"machines" counts distinct MAC addresses, since a machine that fails keeps
reporting on every try. Lines that are not JSON, not a report, or not
answered 200 are counted as skipped. A file that cannot be read is named on
standard error; the others are still counted, and the exit status is 1.
"""

import argparse
import gzip
import json
import re
import sys
import urllib.parse

REPORT_PATH = re.compile(r"^/v2/stat/installer/fail/(-?\d+)$")
REPORT_BASE = 3000
NO_OUTCOME = "-"


def first(query, name, default=""):
    return query.get(name, [default])[0]


def read_reports(lines):
    """One dict per report (code, channel, machine, version, install), and the
    count of skipped lines."""
    reports, skipped = [], 0
    for line in lines:
        line = line.strip()
        if not line:
            continue
        try:
            record = json.loads(line)
            match = REPORT_PATH.match(record["path"])
            answered = str(record.get("status", "200")) == "200"
            query = urllib.parse.parse_qs(record.get("query", ""), keep_blank_values=True)
        except (ValueError, KeyError, TypeError, AttributeError):
            match, answered = None, False
        if not match or not answered:
            skipped += 1
            continue
        reports.append({"code": int(match.group(1)), "channel": first(query, "channel"),
                        "machine": first(query, "macAddress"),
                        "version": first(query, "versionCode"),
                        "install": first(query, "installResult", NO_OUTCOME) or NO_OUTCOME})
    return reports, skipped


def open_log(name):
    """The log's lines as text, gzip or plain, told apart by the content."""
    if name == "-":
        return sys.stdin
    with open(name, "rb") as probe:
        compressed = probe.read(2) == b"\x1f\x8b"
    if compressed:
        return gzip.open(name, "rt", encoding="utf-8", errors="replace")
    return open(name, encoding="utf-8", errors="replace")


def read_logs(names):
    """(reports, skipped lines, [(file, why)] of the files that could not be read)"""
    reports, skipped, unreadable = [], 0, []
    for name in names:
        try:
            with open_log(name) as stream:
                found, missed = read_reports(stream)
        except (OSError, EOFError, gzip.BadGzipFile) as error:
            unreadable.append((name, getattr(error, "strerror", None) or str(error)))
            continue
        reports += found
        skipped += missed
    return reports, skipped, unreadable


def count(reports, *fields):
    """{(field values...): (reports, distinct machines)}"""
    table = {}
    for report in reports:
        seen = table.setdefault(tuple(report[f] for f in fields), [0, set()])
        seen[0] += 1
        seen[1].add(report["machine"])
    return {key: (n, len(machines)) for key, (n, machines) in table.items()}


def version_key(value):
    return (0, int(value)) if value.isdigit() else (1, value)


def tables(reports):
    """The three tables as rows of (column: value) dicts, in print order."""
    by_code = [{"code": code, "result": code - REPORT_BASE, "channel": channel,
                "reports": n, "machines": m}
               for (code, channel), (n, m) in sorted(count(reports, "code", "channel").items())]
    by_version = [{"version_code": version, "reports": n, "machines": m}
                  for (version,), (n, m) in sorted(count(reports, "version").items(),
                                                   key=lambda kv: version_key(kv[0][0]))]
    by_outcome = [{"version_code": version, "install_result": install, "reports": n,
                   "machines": m}
                  for (version, install), (n, m) in sorted(
                      count(reports, "version", "install").items(),
                      key=lambda kv: (version_key(kv[0][0]), version_key(kv[0][1])))]
    return by_code, by_version, by_outcome


def format_rows(rows, columns, blank="(none)"):
    cells = [columns] + [[str(row[c]) if row[c] != "" else blank for c in columns] for row in rows]
    widths = [max(len(line[i]) for line in cells) for i in range(len(columns))]
    return ["  ".join(cell.ljust(width) for cell, width in zip(line, widths)).rstrip()
            for line in cells]


def format_text(by_code, by_version, by_outcome, skipped):
    lines = format_rows(by_code, ["code", "result", "channel", "reports", "machines"])
    lines += [""] + format_rows(by_version, ["version_code", "reports", "machines"], "(unknown)")
    lines += [""] + format_rows(by_outcome, ["version_code", "install_result", "reports",
                                             "machines"], "(unknown)")
    lines.append("skipped lines: %d" % skipped)
    return "\n".join(lines) + "\n"


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="stats_report.py",
        description="Statistics reports per result code and channel, per version code, and "
                    "install outcomes per version code. Reads plain and gzip-compressed logs.")
    parser.add_argument("logs", nargs="+", help="statistics log files ('-' for standard input)")
    parser.add_argument("--json", action="store_true", help="print JSON instead of tables")
    arguments = parser.parse_args(argv)
    reports, skipped, unreadable = read_logs(arguments.logs)
    for name, why in unreadable:
        sys.stderr.write("stats_report.py: cannot read %s: %s\n" % (name, why))
    by_code, by_version, by_outcome = tables(reports)
    if arguments.json:
        print(json.dumps({"counts": by_code, "by_version": by_version,
                          "install_outcomes": by_outcome, "skipped": skipped,
                          "unreadable": [name for name, _ in unreadable]}, indent=2))
    else:
        sys.stdout.write(format_text(by_code, by_version, by_outcome, skipped))
    return 1 if unreadable else 0


if __name__ == "__main__":
    sys.exit(main())
