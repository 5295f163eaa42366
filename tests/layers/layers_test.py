#!/usr/bin/env python3
"""scripts/layers.py against small trees: one clean tree, then one fault per case."""
import json
import subprocess
import sys
import tempfile
from pathlib import Path

CHECKER = Path(sys.argv[1])

# core below net below auth; folder clips holds a lower library (clip_files,
# below store) and an upper one (clips, above it).
TABLE = """\
core:
net:        core
clip_files: core
store:      core clip_files
auth:       net
clips:      auth store
"""

# Only the store includes the SQLite layer, its own wrapper of it included.
OWNED = "store: SQLiteCpp/ sqlite3.h store/sqlite.h\n"

FILES = {
    "core/text.cpp": "",
    "core/text.h": "",
    "net/http.cpp": "#include <core/text.h>\n",
    "net/http.h": "",
    "auth/account.cpp": '#include <net/http.h>\n#include "core/text.h"\n',
    "clips/manifest.cpp": "",
    "clips/manifest.h": "",
    "clips/upload.cpp": "#include <auth/account.h>\n#include <store/pets.h>\n",
    "clips/hooks.h": "",
    "store/pets.cpp": "#include <clips/manifest.h>\n#include <store/sqlite.h>\n#include <sqlite3.h>\n",
    "store/pets.h": "",
    "store/sqlite.h": "#include <SQLiteCpp/Database.h>\n",
    "auth/account.h": "",
}

TARGETS = {
    "core/text.cpp": "quillow_core",
    "net/http.cpp": "quillow_net",
    "auth/account.cpp": "quillow_auth",
    "clips/manifest.cpp": "quillow_clip_files",
    "clips/upload.cpp": "quillow_clips",
    "store/pets.cpp": "quillow_store",
}

LINKS = [
    ("quillow_net", "quillow_core"),
    ("quillow_auth", "quillow_net"),
    ("quillow_store", "quillow_clip_files"),
    ("quillow_clips", "quillow_auth"),
    ("quillow_clips", "quillow_store"),
    ("quillow_store", "SQLite::SQLite3"),
]


def run(table=TABLE, files=None, targets=None, links=None, test_objects=(), owned=OWNED):
    files = {**FILES, **(files or {})}
    targets = {**TARGETS, **(targets or {})}
    links = LINKS + (links or [])
    with tempfile.TemporaryDirectory() as tmp:
        root = Path(tmp)
        src, tree = root / "src", root / "build"
        for name, text in files.items():
            (src / name).parent.mkdir(parents=True, exist_ok=True)
            (src / name).write_text(text)
        tree.mkdir()
        commands = [
            {"directory": str(tree), "file": str(src / name),
             "command": f"c++ -Isrc -o src/{Path(name).parent}/CMakeFiles/{target}.dir/{Path(name).name}.o -c {src / name}"}
            for name, target in targets.items()
        ] + [
            {"directory": str(tree), "file": str(src / name),
             "command": f"c++ -o tests/x/CMakeFiles/{target}.dir/{Path(name).name}.o -c {src / name}"}
            for name, target in test_objects
        ]
        (tree / "compile_commands.json").write_text(json.dumps(commands))
        (tree / "graph.dot").write_text(
            "digraph {\n" + "".join(f'    "a" -> "b"  // {a} -> {b}\n' for a, b in links) + "}\n")
        (root / "table.txt").write_text(table)
        (root / "owned.txt").write_text(owned)
        done = subprocess.run(
            [sys.executable, str(CHECKER), str(root / "table.txt"), str(tree), str(src), str(root / "owned.txt")],
            capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


CASES = [
    ("clean tree", {}, 0, "6 libraries"),
    ("upward include", {"files": {"core/text.cpp": "#include <net/http.h>\n"}},
     1, "include: src/core/text.cpp:1: net/http.h (core may not use net)"),
    ("upward quoted include", {"files": {"net/http.h": '#include "auth/account.h"\n'}},
     1, "include: src/net/http.h:1: auth/account.h (net may not use auth)"),
    ("sideways include", {"files": {"auth/account.h": "#include <store/pets.h>\n"}},
     1, "auth may not use store"),
    ("include of the upper library in a shared folder", {"files": {"store/pets.h": "#include <clips/upload.h>\n"}},
     1, "store may not use clips"),
    ("header without a source is its folder's", {"files": {"store/pets.h": "#include <clips/hooks.h>\n"}},
     1, "store may not use clips"),
    ("upward link", {"links": [("quillow_core", "quillow_auth")]},
     1, "link: quillow_core -> quillow_auth (core may not use auth)"),
    ("cycle in the table", {"table": TABLE.replace("core:\n", "core: auth\n")},
     1, "table: core uses auth, which is not a row above it"),
    ("library twice in the table", {"table": TABLE + "net: core\n"}, 1, "table: net has two rows"),
    ("library the table does not name", {"files": {"extra/x.cpp": ""}, "targets": {"extra/x.cpp": "quillow_extra"}},
     1, "build: target quillow_extra belongs to no library of the table"),
    ("row the build does not have", {"table": TABLE + "gone: core\n"}, 1, "table: gone is no library of the build"),
    ("library in two folders", {"files": {"auth/more.cpp": ""}, "targets": {"auth/more.cpp": "quillow_net"}},
     1, "build: net has sources in auth, net"),
    ("part of a folder's library", {"files": {"net/poll.cpp": "#include <core/text.h>\n"},
                                    "targets": {"net/poll.cpp": "quillow_net_poll"},
                                    "links": [("quillow_net_poll", "quillow_core")]}, 0, "6 libraries"),
    ("a test compiling a source changes nothing", {"test_objects": [("store/pets.cpp", "quillow_core")]},
     0, "6 libraries"),
    ("owned folder included by a library that may use its owner",
     {"files": {"clips/upload.cpp": "#include <SQLiteCpp/Statement.h>\n"}},
     1, "include: src/clips/upload.cpp:1: SQLiteCpp/Statement.h (only store may include it)"),
    ("owned header included by a lower library", {"files": {"core/text.h": "#include <sqlite3.h>\n"}},
     1, "include: src/core/text.h:1: sqlite3.h (only store may include it)"),
    ("owner's own wrapper included from above", {"files": {"clips/upload.cpp": '#include "store/sqlite.h"\n'}},
     1, "include: src/clips/upload.cpp:1: store/sqlite.h (only store may include it)"),
    ("owned row for a library the table does not name", {"owned": OWNED + "extra: zlib.h\n"},
     1, "owned: extra is not a row of the table"),
]

failed = 0
for name, args, want_code, want_text in CASES:
    code, out = run(**args)
    if code != want_code or want_text not in out:
        failed += 1
        print(f"FAIL {name}: exit {code} (want {want_code}), want {want_text!r} in:\n{out}")
    else:
        print(f"ok   {name}")
sys.exit(1 if failed else 0)
