#!/usr/bin/env python3
"""Fails when a source file includes a header of a higher layer.

The layers, lowest first, are the folders below. A file of the library folders
may include headers of its own folder and of folders below it. Tests
(*_test.cpp, and their *_test_support.h fixtures) may include anything below their own layer too, and the shared
fixtures of testing/; benchmarks, fuzz targets and the fixtures under testing/
may include every library folder, but never another program's folder (tools/,
app/) or a test file. A header path that names no known folder is refused, so
a new folder has to be placed in the order before it can be used.

Usage: scripts/check_layers.py [ROOT]   (exit code 0: clean, 1: violations)
"""
import os
import re
import sys

# Lowest first. Each folder may include only itself and folders before it.
LAYERS = [
    "platform/os",
    "platform/text",
    "platform/data",
    "engine/core",
    "engine/types",
    "engine/compress",
    "engine/pages",
    "engine/file",
    "engine/meta",
    "engine/index",
    "engine/table",
    "engine/disk",
    "engine/memtemp",
    "engine/session",
    "engine/sql",
    "engine/runtime",
    "components",
    "platform/ui",
    "app",
    "tools",
]
# Folders whose files may include every library folder (but not programs).
TOP_LEVEL = ["testing", "bench", "fuzz"]
PROGRAMS = {"app", "tools"}
# platform/ui sits above the components but only app/ may include it.
ONLY_FOR = {"platform/ui": {"app"}}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)


def folder_of(path):
    """The layer folder of a repository path, or None."""
    best = None
    for layer in LAYERS + TOP_LEVEL:
        if path == layer or path.startswith(layer + "/"):
            if best is None or len(layer) > len(best):
                best = layer
    return best


def rank(folder):
    return LAYERS.index(folder)


def check_file(root, rel):
    problems = []
    src_folder = folder_of(rel)
    is_test = rel.endswith(("_test.cpp", "_test_support.h"))
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
        text = f.read()
    for match in INCLUDE.finditer(text):
        inc = match.group(1)
        line = text.count("\n", 0, match.start()) + 1
        where = f"{rel}:{line}: includes {inc}"
        if inc.endswith("_test.cpp"):
            problems.append(f"{where} (a test file)")
            continue
        target = folder_of(inc)
        if target is None:
            # A header next to the file (fuzz_support.h), written without a path.
            if "/" not in inc and os.path.exists(os.path.join(root, os.path.dirname(rel), inc)):
                continue
            problems.append(f"{where} (a folder outside the layer order)")
            continue
        if target in TOP_LEVEL:
            if target == "testing" and (is_test or src_folder in TOP_LEVEL):
                continue
            if target == src_folder:
                continue
            problems.append(f"{where} (only tests, benchmarks and fuzz targets use {target}/)")
            continue
        allowed = ONLY_FOR.get(target)
        if allowed is not None and src_folder not in allowed and src_folder != target:
            problems.append(f"{where} ({target}/ is for {', '.join(sorted(allowed))}/ only)")
            continue
        if src_folder in TOP_LEVEL:
            if target in PROGRAMS:
                problems.append(f"{where} (a program's folder)")
            continue
        if rank(target) > rank(src_folder):
            problems.append(f"{where} ({target}/ is above {src_folder}/)")
    return problems


def main():
    root = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                           os.path.join(os.path.dirname(__file__), ".."))
    problems = []
    checked = 0
    for top in ["platform", "engine", "components", "app", "tools"] + TOP_LEVEL:
        base = os.path.join(root, top)
        for dirpath, dirnames, filenames in os.walk(base):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.endswith((".h", ".cpp")):
                    continue
                rel = os.path.relpath(os.path.join(dirpath, name), root)
                if folder_of(rel) is None:
                    problems.append(f"{rel}: lies in a folder outside the layer order")
                    continue
                checked += 1
                problems.extend(check_file(root, rel))
    for p in problems:
        print(p)
    if problems:
        print(f"check_layers: {len(problems)} include(s) against the layer order")
        return 1
    print(f"check_layers: {checked} files, every include goes down the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
