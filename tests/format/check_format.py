#!/usr/bin/python3
"""Fails when a C or C++ file of the tree differs from what clang-format 14
makes of it with the tree's .clang-format, naming each file that does.

Usage: check_format.py SOURCE_DIR
"""
import os
import re
import subprocess
import sys

SUFFIXES = (".c", ".cpp", ".h")


def source_files(root):
    for folder, subfolders, files in os.walk(root):
        # Build trees and dot-folders hold no file of ours.
        subfolders[:] = sorted(d for d in subfolders if not d.startswith((".", "build")))
        for name in sorted(files):
            if name.endswith(SUFFIXES):
                yield os.path.join(folder, name)


def main(argv):
    if len(argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = argv[1]
    files = list(source_files(root))
    if not files:
        print(f"no C or C++ file under {root}", file=sys.stderr)
        return 1
    # One run over every file; each difference is reported as
    # "path:line:column: error: code should be clang-formatted".
    check = subprocess.run(["clang-format-14", "--dry-run", "--Werror", *files],
                           capture_output=True, text=True, timeout=600)
    flagged = {m.group(1) for m in re.finditer(r"^(.*?):\d+:\d+: error:", check.stderr, re.MULTILINE)}
    differing = sorted(os.path.relpath(path, root) for path in flagged)
    if check.returncode != 0 and not differing:
        print(check.stderr, file=sys.stderr)
        return 1
    for path in differing:
        print(f"{path}: differs from clang-format-14; run: clang-format-14 -i {path}")
    print(f"{len(files) - len(differing)} of {len(files)} files formatted")
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
