#!/usr/bin/env python3
"""Fails when library code raises an error by a bare code number.

Every error a module raises names its code (a `kQVTErr...` / `kErr...`
constant in the module's errors header) or goes through the one raiser of that
error. This check reads the non-test sources of platform/, engine/,
components/ and tools/ and refuses a call that passes a 5-digit number literal
as the code:

  - the first argument of QVTRaise, QVTRaisePlain, EQVTException and of every
    function whose name starts with Raise (QVTRaise(20028, ...),
    RaiseIntegrity(20028, ...));
  - the code argument of the helpers that take a code for the error they may
    raise (SetStreamPosition(Stream, 10103, ...), RequireRoot(20117), ...).

Comments and string literals are ignored. Tests (*_test.cpp and their
*_test_support.h fixtures) keep asserting the exact numbers and are not read.

Usage: scripts/check_error_codes.py [-v] [ROOT]   (exit code 0: clean, 1: bare codes)
  -v  also lists the bare codes left in files on the allow-list
"""
import fnmatch
import os
import re
import sys

FOLDERS = ["platform", "engine", "components", "tools"]

# Files allowed to keep bare codes for a while (a branch that rewrites them
# names their codes when it lands). Remove an entry once its files are clean:
# the check reports entries that have nothing left to allow. Empty: every
# library file names its codes.
ALLOWED = []

# Calls whose first argument is the code.
RAISE_CALL = re.compile(r"\b(QVTRaise|QVTRaisePlain|EQVTException|Raise\w*)\s*\(")

# Helpers that take the code of the error they may raise: name -> positions of
# the code arguments (0-based; -1 is the last argument).
CODE_HELPERS = {
    "SaveDataToStream": [-1],
    "LoadDataFromStream": [-1],
    "SetStreamPosition": [1],
    "CheckPageType": [-1],
    "RequireRoot": [0],
    "CheckOpened": [0],
    "CheckPageRegion": [-1],
    "ReadBuffer": [3],
    "WriteBuffer": [3],
    "ReadMapPage": [-1],
    "PFSBitOf": [-1],
    "TruncateUnusedPages": [0],
    "NextPosition": [2, 3],
    "PriorPosition": [2, 3],
    "PinPositionLeaf": [2],
    "ReadEntry": [-1],
    "WriteReference": [-1],
    "WriteUInt8": [-1],
    "WriteBool": [-1],
    "WriteInt32": [-1],
    "WriteInt64": [-1],
    "ReadUInt8": [-1],
    "ReadBool": [-1],
    "ReadInt32": [-1],
    "ReadInt64": [-1],
    "WriteName": [-2, -1],
    "ReadName": [-2, -1],
    "ReadBytePrefixedString": [-2, -1],
    "ReadInt32PrefixedString": [-2, -1],
}
HELPER_CALL = re.compile(r"\b(" + "|".join(CODE_HELPERS) + r")\s*\(")

BARE_CODE = re.compile(r"^\s*\d{5}\s*$")


def strip_comments_and_strings(text):
    """The text with comments and string/char literals blanked (newlines kept)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            j = n if j < 0 else j
            out.append(" " * (j - i))
            i = j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c in "\"'":
            # A raw string literal R"delim(...)delim".
            if c == '"' and i > 0 and text[i - 1] == "R":
                m = re.match(r'"([^(]*)\(', text[i:])
                if m:
                    end = text.find(")" + m.group(1) + '"', i)
                    end = n if end < 0 else end + len(m.group(1)) + 2
                    out.append(re.sub(r"[^\n]", " ", text[i:end]))
                    i = end
                    continue
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" and j + 1 < n and text[j + 1] != "\n" else 1
            if j < n and text[j] == c:
                j += 1
            out.append(c + " " * (j - i - 1))
            i = j
        else:
            out.append(c)
            i += 1
    return "".join(out)


def call_arguments(text, open_paren):
    """The top-level arguments of the call whose '(' is at open_paren."""
    depth = 0
    args, start = [], open_paren + 1
    for i in range(open_paren, len(text)):
        c = text[i]
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                args.append(text[start:i])
                return args
        elif c == "," and depth == 1:
            args.append(text[start:i])
            start = i + 1
    return args


def check_text(rel, text):
    problems = []
    code = strip_comments_and_strings(text)

    def report(match, arg):
        line = code.count("\n", 0, match.start()) + 1
        problems.append((line, f"{rel}:{line}: {match.group(1)} is given the bare code "
                         f"{arg.strip()}; name it (kQVTErr... in the module's errors header) "
                         "or call its raiser"))

    for match in RAISE_CALL.finditer(code):
        args = call_arguments(code, match.end() - 1)
        if args and BARE_CODE.match(args[0]):
            report(match, args[0])
    for match in HELPER_CALL.finditer(code):
        args = call_arguments(code, match.end() - 1)
        for position in CODE_HELPERS[match.group(1)]:
            if -len(args) <= position < len(args) and BARE_CODE.match(args[position]):
                report(match, args[position])
    return [text for _, text in sorted(problems)]


def is_test(rel):
    return rel.endswith(("_test.cpp", "_test_support.h"))


def allowed_by(rel):
    for pattern in ALLOWED:
        if fnmatch.fnmatch(rel, pattern):
            return pattern
    return None


def main():
    args = sys.argv[1:]
    verbose = "-v" in args
    args = [a for a in args if a != "-v"]
    root = os.path.abspath(args[0] if args else os.path.join(os.path.dirname(__file__), ".."))
    problems = []
    allowed_counts = {pattern: 0 for pattern in ALLOWED}
    checked = 0
    for top in FOLDERS:
        for dirpath, dirnames, filenames in os.walk(os.path.join(root, top)):
            dirnames.sort()
            for name in sorted(filenames):
                if not name.endswith((".h", ".cpp")):
                    continue
                rel = os.path.relpath(os.path.join(dirpath, name), root).replace(os.sep, "/")
                if is_test(rel):
                    continue
                checked += 1
                with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
                    found = check_text(rel, f.read())
                pattern = allowed_by(rel)
                if pattern is not None:
                    allowed_counts[pattern] += len(found)
                    if verbose:
                        for p in found:
                            print(f"allowed: {p}")
                else:
                    problems.extend(found)
    for p in problems:
        print(p)
    held = sum(allowed_counts.values())
    if held:
        print(f"check_error_codes: {held} bare code(s) left in files on the allow-list")
    for pattern, count in allowed_counts.items():
        if count == 0:
            print(f"check_error_codes: note: {pattern} has no bare code left; "
                  "it can leave the allow-list")
    if problems:
        print(f"check_error_codes: {len(problems)} bare code(s) outside the allow-list")
        return 1
    print(f"check_error_codes: {checked} files, every code outside the allow-list is named")
    return 0


if __name__ == "__main__":
    sys.exit(main())
