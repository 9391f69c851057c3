#!/usr/bin/env python3
"""Checks that every #include "..." of the tree follows the build's layers.

The framework (lib/) is built in layers, ground up (lib/CMakeLists.txt):
    base      util, rgx, thread          (ordered: a folder needs only those before it)
    wire      sdo
    net       net
    config    config
    model     job
    fwork     fwork
    records   api/common
    services  reservation, spool, FairShare, history, submit   (ordered)
    query     api/query
and the database library (db/lib: base_class, dbconfig) sits above them all.
Each program folder (PROGRAMS below) is its own include root.

An include fails the check, named by file, line and edge, when
  - a framework source includes a header of a higher layer, or of a later
    folder of its own layer where that layer's folders are ordered;
  - a framework source includes the database library's header, test support
    (a tests/ or testing/ header) or a program's header;
  - a database library source includes a program's header;
  - a program includes another program's header, or a header by a path from
    the repository root ("schedd/KmDaemon.h", "lib/util/String.h");
  - test code includes a program's header (see below).

Test code is what lies in a tests/, testing/ or fuzz/ folder, and the system
tests and benchmarks (top-level tests/ and bench/, whose include root is the
repository root). A framework folder's test code links that folder's layer
alone: it may include the headers of its own layer (any folder of it) and of
the layers below, and the test support (tests/ and testing/ headers) of any
layer. A program's test code may include its own program's headers and the
framework's. The system tests and benchmarks may include any framework or
database header, their own headers, and a program's test support, never a
program's own headers. No test code includes another program's headers.

Includes that name no file of the tree (system and generated headers) are not
checked. With --graphviz FILE (a `cmake --graphviz` output) the check also
fails on a cycle between the build's targets.
Usage: check_layers.py [--root DIR] [--graphviz FILE]; exits 1 on a failure.
"""

import argparse
import os
import re
import sys

LAYERS = [
    ("base", ["util", "rgx", "thread"], True),
    ("wire", ["sdo"], False),
    ("net", ["net"], False),
    ("config", ["config"], False),
    ("model", ["job"], False),
    ("fwork", ["fwork"], False),
    ("records", ["api/common"], False),
    ("services", ["reservation", "spool", "FairShare", "history", "submit"], True),
    ("query", ["api/query"], False),
]
DB_ROOT = "db/lib"
PROGRAMS = ["schedd", "startd", "starter", "master", "resmgr", "regmgr", "platform/negotiator", "platform/cvsubmit",
            "platform/cvjobctl",
            "platform/cvrsh", "commands/cvrqueue", "commands/cvracctmrg", "commands/cvrclusterauth",
            "commands/cvrctl", "commands/cvrstatus", "commands/cvreinitcmd", "commands/cvrqetag",
            "commands/cvrrmetag", "commands/cvrconfig", "configurator"]
SUITES = ["tests", "bench"]
TEST_DIRS = {"tests", "testing", "fuzz"}
SOURCE_SUFFIXES = (".h", ".hpp", ".cpp", ".cc", ".c")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')

FOLDER_RANK = {}
for rank, (layer, folders, ordered) in enumerate(LAYERS):
    for index, folder in enumerate(folders):
        FOLDER_RANK[folder] = (rank, index if ordered else 0, layer)
DB_RANK = len(LAYERS)


class Place:
    """Where a file lies: its part of the tree and whether it is test code."""

    def __init__(self, kind, name, test):
        self.kind = kind  # "lib", "db", "program", "suite"
        self.name = name  # lib: the folder; program: its folder; else the root
        self.test = test

    def describe(self):
        what = {"lib": "framework", "db": "database library", "program": "program",
                "suite": "system tests"}[self.kind]
        if self.kind == "lib":
            what = "layer %s (%s)" % (FOLDER_RANK[self.name][2], self.name)
        elif self.kind == "program":
            what = "program %s" % self.name
        return what + (" test code" if self.test else "")


def place_of(rel):
    """The Place of a path relative to the repository root, or None."""
    parts = rel.split("/")
    if rel.startswith("lib/"):
        inner = rel[len("lib/"):]
        folder = max((f for f in FOLDER_RANK if inner == f or inner.startswith(f + "/")), key=len, default=None)
        if folder is None:
            return None
        rest = inner[len(folder) + 1:].split("/")[:-1]
        return Place("lib", folder, bool(TEST_DIRS.intersection(rest)))
    if rel.startswith(DB_ROOT + "/"):
        rest = rel[len(DB_ROOT) + 1:].split("/")[:-1]
        return Place("db", DB_ROOT, bool(TEST_DIRS.intersection(rest)))
    for program in PROGRAMS:
        if rel.startswith(program + "/"):
            rest = rel[len(program) + 1:].split("/")[:-1]
            return Place("program", program, bool(TEST_DIRS.intersection(rest)))
    if parts[0] in SUITES:
        return Place("suite", parts[0], True)
    return None


def roots_of(place):
    """The include roots of a part of the tree, in search order."""
    if place.kind == "lib":
        return ["lib"]
    if place.kind == "db":
        return [DB_ROOT, "lib"]
    if place.kind == "program":
        return [place.name, "lib", DB_ROOT]
    return ["", "lib", DB_ROOT]


def resolve(top, rel, name, roots):
    """The repository path an include names, searched as the compiler does."""
    here = os.path.dirname(rel)
    for base in [here] + roots:
        candidate = os.path.normpath(os.path.join(base, name))
        if not candidate.startswith("..") and os.path.isfile(os.path.join(top, candidate)):
            return candidate
    return None


def is_support(rel):
    return bool(TEST_DIRS.intersection(rel.split("/")[:-1]))


def judge(src, target_rel, target):
    """Why an include of target from src breaks the layers, or None."""
    if target.kind == "lib":
        if src.kind != "lib":
            return None
        if target.test and not src.test:
            return "a framework source includes test support"
        if src.test and target.test:
            return None
        s_rank, s_index, s_layer = FOLDER_RANK[src.name]
        t_rank, t_index, t_layer = FOLDER_RANK[target.name]
        if t_rank > s_rank:
            return "layer %s includes the higher layer %s" % (s_layer, t_layer)
        if t_rank == s_rank and t_index > s_index and not src.test:
            return "%s includes %s, a later folder of layer %s" % (src.name, target.name, s_layer)
        return None
    if target.kind == "db":
        if src.kind == "lib":
            return "the framework includes the database library"
        return None
    if target.kind == "program":
        if src.kind in ("lib", "db"):
            return "the %s includes a program's header" % ("framework" if src.kind == "lib" else "database library")
        if src.kind == "program":
            if target.name != src.name:
                return "program %s includes program %s" % (src.name, target.name)
            return None
        if not is_support(target_rel[len(target.name) + 1:]):
            return "the system tests include a program's own header"
        return None
    return None


def check(top):
    failures = []
    for dirpath, dirnames, filenames in os.walk(top):
        rel_dir = os.path.relpath(dirpath, top)
        dirnames[:] = sorted(d for d in dirnames if not d.startswith(".") and not (rel_dir == "." and
                                                                               d.startswith("build")))
        for filename in sorted(filenames):
            if not filename.endswith(SOURCE_SUFFIXES):
                continue
            rel = os.path.normpath(os.path.join(rel_dir, filename))
            src = place_of(rel)
            if src is None:
                continue
            with open(os.path.join(top, rel), errors="replace") as f:
                lines = f.readlines()
            for number, line in enumerate(lines, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                name = m.group(1)
                target_rel = resolve(top, rel, name, roots_of(src))
                outside = None
                if target_rel is None:
                    # Not found from the file's own roots: what it would name
                    # from the repository root or another part's root.
                    for base in [""] + [DB_ROOT] + PROGRAMS:
                        candidate = os.path.normpath(os.path.join(base, name))
                        if not candidate.startswith("..") and os.path.isfile(os.path.join(top, candidate)):
                            target_rel, outside = candidate, base
                            break
                    if target_rel is None:
                        continue
                target = place_of(target_rel)
                if target is None:
                    continue
                why = judge(src, target_rel, target)
                if why is None and outside is not None:
                    why = ("includes a header by a path from the repository root" if outside == "" else
                           "includes a header outside its include roots")
                if why:
                    why += " (%s)" % target_rel
                if why:
                    failures.append('%s:%d: %s: #include "%s" [%s]' % (rel, number, why, name, src.describe()))
    return failures


def graph_cycles(dot):
    """The cycles between the targets of a `cmake --graphviz` file."""
    with open(dot) as f:
        text = f.read()
    names = dict(re.findall(r'"(node\d+)"\s*\[\s*label\s*=\s*"([^"]+)"', text))
    edges = {}
    for a, b in re.findall(r'"(node\d+)"\s*->\s*"(node\d+)"', text):
        edges.setdefault(names.get(a, a), set()).add(names.get(b, b))
    cycles, state = [], {}

    def visit(node, path):
        state[node] = "open"
        for nxt in sorted(edges.get(node, ())):
            if state.get(nxt) == "open":
                cycles.append(path[path.index(nxt):] + [nxt])
            elif nxt not in state:
                visit(nxt, path + [nxt])
        state[node] = "done"

    for node in sorted(edges):
        if node not in state:
            visit(node, [node])
    return cycles


def main():
    parser = argparse.ArgumentParser(description="Checks the includes against the build's layers.")
    parser.add_argument("--root", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."),
                        help="the repository to check (default: this script's)")
    parser.add_argument("--graphviz", help="also fail on a cycle between the targets of this "
                        "`cmake --graphviz` file")
    args = parser.parse_args()
    top = os.path.abspath(args.root)
    failures = check(top)
    if args.graphviz:
        failures += ["%s: the targets form a cycle: %s" % (args.graphviz, " -> ".join(c))
                     for c in graph_cycles(args.graphviz)]
    for f in failures:
        print(f)
    if failures:
        print("check_layers: %d failure(s): the layers are broken" % len(failures))
        return 1
    print("check_layers: every include follows the layers%s" %
          (", and the targets form no cycle" if args.graphviz else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
