#!/usr/bin/env python3
"""Fails when a lower layer reaches up: an #include of a header, or a CMake link to a library,
that belongs to a layer above (or beside) the one that names it.

    core <- db, net <- control <- media <- call <- ui <- door <- history <- video <- call window
        <- app

A folder may use its own files and those of any layer below it; layers that share a rank (db
and net) do not use each other. Tools, tests and benchmarks stand outside and may use anything.

The store is one more seam: above db/ only its interface is seen (STORE_FACING), and no file
there writes SQL, opens a transaction or names the SQLite library."""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Folder (relative to the root) and its rank; the longest matching folder wins.
LAYERS = {
    "core": 0,
    "db": 1,
    "net": 1,
    "control": 2,
    "media": 3,
    "call": 4,
    "ui": 5,
    "door": 6,
    "history": 7,
    "video": 8,
    "call/window": 9,
    "app": 10,
}
# What of db/ the layers above it may include: the store interface and the plain data it speaks.
STORE_FACING = {
    "store.h",
    "store_choice.h",
    "store_copy.h",
    "data_stamp.h",
    "device_record.h",
    "device_fields.h",
    "history_rows.h",
    "device_directory.h",
    "calls_seen_marker.h",
    "history_backlog.h",
}
# String literals, and the SQL or SQLite names that must not appear above db/.
LITERAL = re.compile(r'(?:u8|u|U|L)?"((?:[^"\\\n]|\\.)*)"')
SQL = re.compile(
    r"\bselect\b.*\bfrom\b|\binsert\s+(or\s+\w+\s+)?into\b|\bupdate\s+\w+\s+set\b|"
    r"\bdelete\s+from\b|\bpragma\b|\b(create|alter|drop)\s+(table|index|trigger)\b|"
    r"^\s*(begin|commit|rollback|savepoint|release)(\s+\w+)?\s*;?\s*$",
    re.I,
)
SQLITE_NAME = re.compile(r"\b(sqlite3\w*|CppSQLite3\w*|CDatabaseControl|SqliteStore)\b")
SOURCE = re.compile(r"\.(c|cc|cpp|h|hpp)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
LINK = re.compile(r"target_link_libraries\s*\(\s*(\S+)([^)]*)\)", re.S)
LIBRARY = re.compile(r"add_library\s*\(\s*(\S+)")


def layer_of(path):
    best = None
    for folder in LAYERS:
        if path == folder or path.startswith(folder + "/"):
            if best is None or len(folder) > len(best):
                best = folder
    return best


def allowed(user, used):
    return user == used or LAYERS[used] < LAYERS[user]


def main():
    headers = {}  # basename -> layer folder
    sources = []
    cmake_files = []
    for folder in LAYERS:
        for dirpath, _, files in os.walk(os.path.join(ROOT, folder)):
            for name in files:
                path = os.path.relpath(os.path.join(dirpath, name), ROOT)
                layer = layer_of(path)
                if SOURCE.search(name):
                    sources.append((path, layer))
                    if name.endswith((".h", ".hpp")):
                        headers.setdefault(name, set()).add(layer)
                elif name == "CMakeLists.txt":
                    cmake_files.append((path, layer))

    problems = []
    for path, layer in sources:
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for included in INCLUDE.findall(text):
            for owner in headers.get(os.path.basename(included), ()):
                if not allowed(layer, owner):
                    problems.append(f"{path}: includes {included} of {owner}/ (above {layer}/)")

    for path, layer in sources:
        if LAYERS[layer] <= LAYERS["db"]:
            continue
        with open(os.path.join(ROOT, path), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for included in INCLUDE.findall(text):
            name = os.path.basename(included)
            if "db" in headers.get(name, ()) and name not in STORE_FACING:
                problems.append(f"{path}: includes {included}, behind the store interface")
        code = "\n".join(line for line in text.splitlines() if not line.lstrip().startswith("//"))
        for literal in LITERAL.findall(code):
            if SQL.search(literal):
                problems.append(f'{path}: SQL above the store: "{literal[:60]}"')
        for name in sorted(set(SQLITE_NAME.findall(code))):
            problems.append(f"{path}: names {name}, behind the store interface")

    libraries = {}  # CMake target -> layer folder
    links = []
    for path, layer in cmake_files:
        with open(os.path.join(ROOT, path), encoding="utf-8") as f:
            text = f.read()
        for target in LIBRARY.findall(text):
            libraries[target] = layer
        for target, used in LINK.findall(text):
            links.append((path, layer, target, used.split()))
    for path, layer, target, used in links:
        for name in used:
            owner = libraries.get(name)
            if owner is not None and not allowed(layer, owner):
                problems.append(f"{path}: {target} links {name} of {owner}/ (above {layer}/)")

    for problem in problems:
        print(problem)
    print(f"layers: {len(sources)} files, {len(links)} link lists, {len(problems)} upward uses")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
