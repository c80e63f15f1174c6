#!/usr/bin/env python3
"""Refuses an #include "x/..." that the including file's library has not
declared as a dependency, and a cycle among the declared dependencies.

usage: check_layers.py <layers.json> <src dir>
       check_layers.py --self-test
"""
import json
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s+"([A-Za-z0-9_]+)/([^"]+)"', re.M)


def owners(libs, src):
    """Maps each file under src/<folder>/ (path relative to src) to its library."""
    owner = {}
    claimed_stems = {}
    for name, lib in libs.items():
        for f in lib["files"]:
            owner[f] = name
            if lib["files"] and lib["folder"] != name:
                claimed_stems[os.path.splitext(f)[0]] = name
    for name, lib in libs.items():
        folder = lib["folder"]
        if folder != name:
            continue
        d = os.path.join(src, folder)
        for entry in sorted(os.listdir(d)) if os.path.isdir(d) else []:
            rel = f"{folder}/{entry}"
            if not os.path.isfile(os.path.join(src, rel)) or rel in owner:
                continue
            owner[rel] = claimed_stems.get(os.path.splitext(rel)[0], name)
    return owner


def cycles(libs):
    found = []
    state = {}

    def visit(n, path):
        if state.get(n) == 1:
            found.append(" -> ".join(path[path.index(n):] + [n]))
            return
        if state.get(n) == 2:
            return
        state[n] = 1
        for d in libs.get(n, {}).get("deps", []):
            visit(d, path + [n])
        state[n] = 2

    for n in libs:
        visit(n, [])
    return found


def check(libs, src):
    problems = [f"dependency cycle: {c}" for c in cycles(libs)]
    for n, lib in libs.items():
        for d in lib["deps"]:
            if d not in libs:
                problems.append(f"{n}: unknown dependency {d}")
    owner = owners(libs, src)
    folders = {lib["folder"] for lib in libs.values()}
    for rel, lib in sorted(owner.items()):
        allowed = {lib, *libs[lib]["deps"]}
        with open(os.path.join(src, rel), encoding="utf-8", errors="replace") as fh:
            text = fh.read()
        for m in INCLUDE.finditer(text):
            target = f"{m.group(1)}/{m.group(2)}"
            if m.group(1) not in folders and not os.path.exists(os.path.join(src, target)):
                continue  # not one of ours (a generated or third-party header)
            to = owner.get(target)
            if to is None:
                problems.append(f"src/{rel}: includes {target}, which no library owns")
            elif to not in allowed:
                problems.append(f"src/{rel}: includes {target} from {to}, not a declared dependency of {lib}")
    return problems


def self_test():
    cases = [
        # (files {path: text}, libs {name: (folder, files, deps)}, expected problem substrings)
        ({"a/x.cpp": '#include "a/x.hpp"\n', "a/x.hpp": "", "b/y.cpp": '#include "a/x.hpp"\n'},
         {"a": ("a", [], []), "b": ("b", [], ["a"])}, []),
        ({"a/x.cpp": '#include "b/y.hpp"\n', "b/y.hpp": "", "b/y.cpp": ""},
         {"a": ("a", [], []), "b": ("b", [], ["a"])}, ["src/a/x.cpp: includes b/y.hpp from b"]),
        ({"a/x.hpp": ' # include "b/y.hpp"\n', "b/y.cpp": "", "b/y.hpp": ""},
         {"a": ("a", [], []), "b": ("b", [], [])}, ["src/a/x.hpp: includes b/y.hpp"]),
        ({"a/x.cpp": "", "b/y.cpp": ""},
         {"a": ("a", [], ["b"]), "b": ("b", [], ["a"])}, ["dependency cycle"]),
        # a library made of part of a folder may not reach the rest of it
        ({"r/codec.cpp": '#include "r/hub.hpp"\n', "r/codec.hpp": "", "r/hub.cpp": "", "r/hub.hpp": ""},
         {"r_codec": ("r", ["r/codec.cpp"], []), "r": ("r", [], ["r_codec"])},
         ["src/r/codec.cpp: includes r/hub.hpp from r, not a declared dependency of r_codec"]),
        ({"r/codec.cpp": "", "r/codec.hpp": "", "r/hub.cpp": '#include "r/codec.hpp"\n'},
         {"r_codec": ("r", ["r/codec.cpp"], []), "r": ("r", [], ["r_codec"])}, []),
        ({"a/x.cpp": '#include "nlohmann/json.hpp"\n#include "bv_version.hpp"\n'},
         {"a": ("a", [], [])}, []),
        ({"a/x.cpp": '#include "c/z.hpp"\n', "c/z.hpp": ""},
         {"a": ("a", [], [])}, ["includes c/z.hpp, which no library owns"]),
    ]
    failed = 0
    for i, (files, layout, want) in enumerate(cases):
        with tempfile.TemporaryDirectory() as src:
            for rel, text in files.items():
                os.makedirs(os.path.dirname(os.path.join(src, rel)), exist_ok=True)
                with open(os.path.join(src, rel), "w") as fh:
                    fh.write(text)
            libs = {n: {"folder": f, "files": fl, "deps": d} for n, (f, fl, d) in layout.items()}
            got = check(libs, src)
            ok = len(got) == len(want) and all(any(w in g for g in got) for w in want)
            if not ok:
                failed += 1
                print(f"case {i}: want {want}, got {got}")
    print("check_layers self-test:", "failed" if failed else "ok")
    return 1 if failed else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    with open(argv[1]) as fh:
        libs = json.load(fh)
    problems = check(libs, argv[2])
    for p in problems:
        print("layers:", p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
