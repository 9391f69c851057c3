#!/usr/bin/env python3
"""Runs check_layers.py on small trees, each a few headers of the real layout
with at most one bad include planted, and checks that the check passes the
clean tree and fails every planted include, naming its file, line and edge;
and that it names a cycle of targets in a `cmake --graphviz` file."""

import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_layers.py")

# The files every tree holds; each includes only what the layers allow.
BASE = {
    "lib/util/String.h": "",
    "lib/thread/Semaphore.h": '#include "util/String.h"\n',
    "lib/sdo/Context.h": '#include "thread/Semaphore.h"\n',
    "lib/net/Machine.h": '#include "sdo/Context.h"\n#include "util/String.h"\n',
    "lib/net/testing/TestResolver.h": '#include "net/Machine.h"\n',
    "lib/spool/ObjectQueue.h": '#include "net/Machine.h"\n',
    "lib/FairShare/FairShareQueue.h": '#include "spool/ObjectQueue.h"\n',
    "lib/util/tests/StringTest.cpp": '#include "thread/Semaphore.h"\n#include "net/testing/TestResolver.h"\n',
    "db/lib/dbconfig/CvConfigDB.h": '#include "net/Machine.h"\n',
    "schedd/KmDaemon.h": '#include "net/Machine.h"\n#include "dbconfig/CvConfigDB.h"\n',
    "schedd/tests/KmDaemonTest.cpp": '#include "KmDaemon.h"\n#include "tests/Fixture.h"\n',
    "schedd/tests/Fixture.h": "",
    "startd/Startd.h": '#include "FairShare/FairShareQueue.h"\n',
    "resmgr/tests/MachineRecordDatum.h": "",
    "tests/system/common/Client.h": '#include "net/Machine.h"\n',
    "tests/system/resmgr/RecordTest.cpp": ('#include "tests/system/common/Client.h"\n'
                                           '#include "resmgr/tests/MachineRecordDatum.h"\n'),
}

# (file, its text, the edge the failure must name); the bad include is on
# line 2 of the file.
CASES = [
    ("lib/util/Bad.h", '#include "util/String.h"\n#include "net/Machine.h"\n',
     "layer base includes the higher layer net"),
    ("lib/util/Bad.h", '#include "util/String.h"\n#include "thread/Semaphore.h"\n',
     "util includes thread, a later folder of layer base"),
    ("lib/spool/Bad.cpp", '#include "spool/ObjectQueue.h"\n#include "FairShare/FairShareQueue.h"\n',
     "spool includes FairShare, a later folder of layer services"),
    ("lib/sdo/tests/BadTest.cpp", '#include "sdo/Context.h"\n#include "net/Machine.h"\n',
     "layer wire includes the higher layer net"),
    ("lib/net/Bad.cpp", '#include "net/Machine.h"\n#include "net/testing/TestResolver.h"\n',
     "a framework source includes test support"),
    ("lib/net/Bad.cpp", '#include "net/Machine.h"\n#include "KmDaemon.h"\n',
     "the framework includes a program's header"),
    ("lib/net/Bad.cpp", '#include "net/Machine.h"\n#include "dbconfig/CvConfigDB.h"\n',
     "the framework includes the database library"),
    ("db/lib/dbconfig/Bad.cpp", '#include "dbconfig/CvConfigDB.h"\n#include "schedd/KmDaemon.h"\n',
     "the database library includes a program's header"),
    ("startd/Bad.cpp", '#include "Startd.h"\n#include "KmDaemon.h"\n', "program startd includes program schedd"),
    ("startd/tests/BadTest.cpp", '#include "Startd.h"\n#include "schedd/KmDaemon.h"\n',
     "program startd includes program schedd"),
    ("startd/Bad.cpp", '#include "Startd.h"\n#include "lib/util/String.h"\n',
     "includes a header by a path from the repository root"),
    ("tests/system/schedd/BadTest.cpp", '#include "tests/system/common/Client.h"\n#include "schedd/KmDaemon.h"\n',
     "the system tests include a program's own header"),
]


def make_tree(top, extra):
    for rel, text in list(BASE.items()) + extra:
        path = os.path.join(top, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)


def run(top):
    p = subprocess.run([sys.executable, CHECK, "--root", top], capture_output=True, text=True)
    return p.returncode, p.stdout + p.stderr


def main():
    failed = 0
    with tempfile.TemporaryDirectory() as top:
        make_tree(top, [])
        rc, out = run(top)
        if rc != 0:
            print("FAIL: the clean tree fails the check:\n" + out)
            failed += 1
    for rel, text, edge in CASES:
        with tempfile.TemporaryDirectory() as top:
            make_tree(top, [(rel, text)])
            rc, out = run(top)
            bad = [line for line in out.splitlines() if line.startswith(rel + ":")]
            if rc != 1 or len(bad) != 1 or not bad[0].startswith(rel + ":2: ") or edge not in bad[0]:
                print("FAIL: %s with %r: wanted exit 1 and %s:2 named with \"%s\"; got exit %d:\n%s" %
                      (rel, text.splitlines()[1], rel, edge, rc, out))
                failed += 1
    with tempfile.TemporaryDirectory() as top:
        make_tree(top, [])
        dot = os.path.join(top, "targets.dot")
        with open(dot, "w") as f:
            f.write('digraph "Corva" {\n"node0" [ label = "cvr_net" ];\n"node1" [ label = "cvr_wire" ];\n'
                    '"node2" [ label = "cvr_base" ];\n"node0" -> "node1";\n"node1" -> "node2";\n'
                    '"node2" -> "node0";\n}\n')
        p = subprocess.run([sys.executable, CHECK, "--root", top, "--graphviz", dot], capture_output=True,
                           text=True)
        if p.returncode != 1 or "cvr_base -> cvr_net -> cvr_wire -> cvr_base" not in p.stdout:
            print("FAIL: a cycle of targets was not named: exit %d:\n%s" % (p.returncode, p.stdout))
            failed += 1
    if failed:
        print("check_layers_test: %d case(s) failed" % failed)
        return 1
    print("check_layers_test: %d cases passed" % (len(CASES) + 2))
    return 0


if __name__ == "__main__":
    sys.exit(main())
