#!/usr/bin/env python3
"""Checks JSON-lines output of zarorura-cli: every line is one JSON object
with "schema": 1 and a "type", the keys of each type are the same on every
line, and (unless --no-summary) the last line is the one "summary" record.
Usage: json_lines.py FILE [--no-summary] [--type TYPE=N ...]
Prints "TYPE COUNT" per record type."""
import json
import sys

path = sys.argv[1]
args = sys.argv[2:]
want_summary = "--no-summary" not in args
counts, keys = {}, {}
lines = open(path, "rb").read().decode("utf-8").splitlines()
for number, line in enumerate(lines, 1):
    record = json.loads(line)
    assert isinstance(record, dict), f"line {number}: not an object"
    assert record.get("schema") == 1, f"line {number}: schema {record.get('schema')!r}"
    kind = record.get("type")
    assert isinstance(kind, str), f"line {number}: no type"
    # Keys that come only with some values: the _hex twin of a name that is
    # no UTF-8, and a symlink's target.
    shape = frozenset(k for k in record if not k.endswith("_hex"))
    if kind in keys and keys[kind] != shape:
        raise AssertionError(f"line {number}: {kind} keys {sorted(shape ^ keys[kind])} differ from the first")
    keys.setdefault(kind, shape)
    counts[kind] = counts.get(kind, 0) + 1
if want_summary:
    assert lines, "no output"
    assert json.loads(lines[-1])["type"] == "summary", "the last record is no summary"
    assert counts.get("summary") == 1, f"{counts.get('summary')} summaries"
    assert isinstance(json.loads(lines[-1]).get("exit_status"), int), "summary without exit_status"
for arg in args:
    if arg.startswith("--type="):
        kind, n = arg[len("--type="):].split("=")
        assert counts.get(kind, 0) == int(n), f"{counts.get(kind, 0)} {kind} records, expected {n}"
for kind in sorted(counts):
    print(kind, counts[kind])
