#!/usr/bin/env python3
"""Lists every plain mutex or lock (the standard library's, Qt's, POSIX's) in the C++ sources of
the kit and the editor, outside the annotated wrapper, whose lock rules clang cannot check, and
fails when there is one. Comments and string and character literals are not read.

    plain_locks.py ROOT WRAPPER   (WRAPPER relative to ROOT: the one file allowed to hold them)
"""
import pathlib
import re
import sys

PLAIN = re.compile(
    r"\bstd\s*::\s*(?:mutex|timed_mutex|recursive_mutex|recursive_timed_mutex|shared_mutex|shared_timed_mutex"
    r"|lock_guard|unique_lock|scoped_lock|shared_lock)\b"
    r"|\b(?:QMutex|QRecursiveMutex|QMutexLocker|QReadWriteLock|QReadLocker|QWriteLocker"
    r"|pthread_mutex_t|pthread_rwlock_t)\b")
# Comments, string literals and character literals (a quote after a digit is a digit separator).
NOT_CODE = re.compile(r"//[^\n]*|/\*.*?\*/|\"(?:\\.|[^\"\\\n])*\"|(?<![0-9A-Fa-f])'(?:\\.|[^'\\\n])+'", re.S)


def code_of(text):
    """`text` with what is not code blanked out, its lines and columns kept."""
    return NOT_CODE.sub(lambda match: re.sub(r"[^\n]", " ", match.group()), text)


def main(root, wrapper):
    root = pathlib.Path(root)
    found = []
    for folder in ("kit", "app"):
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".hpp", ".cpp", ".cc") or path == root / wrapper:
                continue
            code = code_of(path.read_text(encoding="utf-8", errors="replace"))
            for number, line in enumerate(code.split("\n"), 1):
                for match in PLAIN.finditer(line):
                    found.append(f"{path.relative_to(root)}:{number}: {match.group()}")
    for line in found:
        print(f"{line}: a plain lock, which the thread-safety analysis does not check; use quar::Mutex and "
              f"quar::MutexLock ({wrapper})", file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
