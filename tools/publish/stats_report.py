#!/usr/bin/env python3
"""Counts the updaters' statistics reports per result code and channel, from
the log that deploy/nginx/ writes (one JSON object a line, format
zemora_stats).

    stats_report.py LOG [LOG...] [--json]

A report's path ends in 3000 + the run's result code, so 3000 is a good check
and 3006 a failed download. "machines" counts distinct MAC addresses, since
a machine that fails keeps reporting on every try. Lines that are not JSON,
not a report, or not answered 200 are counted as skipped.
"""

import argparse
import json
import re
import sys
import urllib.parse

REPORT_PATH = re.compile(r"^/v2/stat/installer/fail/(-?\d+)$")
REPORT_BASE = 3000


def read_reports(lines):
    """(code, channel, machine) of each report, and the count of skipped lines."""
    reports, skipped = [], 0
    for line in lines:
        line = line.strip()
        if not line:
            continue
        try:
            record = json.loads(line)
            match = REPORT_PATH.match(record["path"])
            answered = str(record.get("status", "200")) == "200"
        except (ValueError, KeyError, TypeError):
            match, answered = None, False
        if not match or not answered:
            skipped += 1
            continue
        query = urllib.parse.parse_qs(record.get("query", ""), keep_blank_values=True)
        reports.append((int(match.group(1)), query.get("channel", [""])[0],
                        query.get("macAddress", [""])[0]))
    return reports, skipped


def count(reports):
    """{(code, channel): (reports, distinct machines)}"""
    table = {}
    for code, channel, machine in reports:
        seen = table.setdefault((code, channel), [0, set()])
        seen[0] += 1
        seen[1].add(machine)
    return {key: (n, len(machines)) for key, (n, machines) in table.items()}


def format_table(table, skipped):
    rows = [("code", "result", "channel", "reports", "machines")]
    for (code, channel), (n, machines) in sorted(table.items()):
        rows.append((str(code), str(code - REPORT_BASE), channel or "(none)", str(n),
                     str(machines)))
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    lines = ["  ".join(cell.ljust(width) for cell, width in zip(row, widths)).rstrip()
             for row in rows]
    lines.append("skipped lines: %d" % skipped)
    return "\n".join(lines) + "\n"


def main(argv=None):
    parser = argparse.ArgumentParser(prog="stats_report.py",
                                     description="Statistics reports per result code and channel.")
    parser.add_argument("logs", nargs="+", help="statistics log files ('-' for standard input)")
    parser.add_argument("--json", action="store_true", help="print JSON instead of a table")
    arguments = parser.parse_args(argv)
    reports, skipped = [], 0
    for name in arguments.logs:
        stream = sys.stdin if name == "-" else open(name, encoding="utf-8", errors="replace")
        with stream:
            found, missed = read_reports(stream)
        reports += found
        skipped += missed
    table = count(reports)
    if arguments.json:
        rows = [{"code": code, "result": code - REPORT_BASE, "channel": channel,
                 "reports": n, "machines": machines}
                for (code, channel), (n, machines) in sorted(table.items())]
        print(json.dumps({"counts": rows, "skipped": skipped}, indent=2))
    else:
        sys.stdout.write(format_table(table, skipped))
    return 0


if __name__ == "__main__":
    sys.exit(main())
