#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Reads a JSON Lines or CSV file with Python's own modules, strictly, and
prints every value in a plain form a test can compare: one line per leaf,
"PATH TYPE VALUE", strings as the hex of their UTF-8 bytes.

usage: read_back.py json|csv FILE
Exit 1 with a message on standard error when the file does not parse."""
import csv
import io
import json
import sys


def fail(message):
    print(message, file=sys.stderr)
    sys.exit(1)


def no_duplicates(pairs):
    keys = [key for key, _ in pairs]
    if len(keys) != len(set(keys)):
        fail(f"duplicate member in {keys}")
    return dict(pairs)  # dicts keep the order the members came in


def no_constant(name):
    fail(f"not JSON: {name}")


def leaves(value, path, out):
    if isinstance(value, dict):
        for key, item in value.items():
            leaves(item, f"{path}.{key}" if path else key, out)
    elif isinstance(value, list):
        for index, item in enumerate(value):
            leaves(item, f"{path}.{index}", out)
    elif value is None:
        out.append(f"{path} null -")
    elif isinstance(value, bool):
        out.append(f"{path} bool {value}")
    elif isinstance(value, int):
        out.append(f"{path} int {value}")
    elif isinstance(value, float):
        out.append(f"{path} float {value!r}")
    else:
        out.append(f"{path} str {value.encode('utf-8').hex()}")


def read_json(data):
    try:
        text = data.decode("utf-8")  # strict: invalid UTF-8 is an error
    except UnicodeDecodeError as error:
        fail(f"not UTF-8: {error}")
    if not text.endswith("\n"):
        fail("last line has no line feed")
    out = []
    for number, line in enumerate(text[:-1].split("\n")):
        try:
            value = json.loads(line, object_pairs_hook=no_duplicates, parse_constant=no_constant)
        except json.JSONDecodeError as error:
            fail(f"line {number + 1}: {error}")
        if not isinstance(value, dict):
            fail(f"line {number + 1} is not an object")
        out.append(f"report {number}")
        leaves(value, "", out)
    return out


def read_csv(data):
    # Names keep bytes that are not UTF-8; surrogateescape carries them through.
    text = data.decode("utf-8", errors="surrogateescape")
    out = []
    for record in csv.reader(io.StringIO(text, newline=""), strict=True):
        out.append(" ".join(field.encode("utf-8", errors="surrogateescape").hex() for field in record))
    return out


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("json", "csv"):
        fail(__doc__)
    with open(sys.argv[2], "rb") as source:
        data = source.read()
    try:
        lines = read_json(data) if sys.argv[1] == "json" else read_csv(data)
    except csv.Error as error:
        fail(f"not CSV: {error}")
    sys.stdout.write("".join(line + "\n" for line in lines))


main()
