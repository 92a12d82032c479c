#!/usr/bin/env python3
"""Lists every plain lock in the C and C++ sources of the kit and the editor outside the annotated
wrapper, whose lock rules clang cannot check, and fails when there is one. Comments and string and
character literals are not read. A plain lock is

- a mutex or lock of the standard library, Qt, POSIX or C11, or a POSIX or C11 lock call:
  std::mutex, timed_mutex, recursive_mutex, recursive_timed_mutex, shared_mutex,
  shared_timed_mutex, lock_guard, unique_lock, scoped_lock, shared_lock; QMutex, QBasicMutex,
  QRecursiveMutex, QMutexLocker, QReadWriteLock, QReadLocker, QWriteLocker; pthread_mutex*,
  pthread_rwlock*, pthread_spin* (types and calls); mtx_t and its calls. The standard library's
  names count under a namespace alias of std too, and unqualified in a file that says
  `using namespace std;` (but not as a member: `world.mutex`).
- a spin lock: a loop (while, do-while, for) whose condition takes a flag: test_and_set
  (std::atomic_flag's or the free function), an exchange that stores true or 1, or a
  compare-exchange whose new value is true or 1 (Qt's fetchAndStore* and testAndSet* alike).
  Atomics otherwise (a flag set outside a loop, a loop that waits for a flag or clears one, a
  compare-exchange loop that computes a value) are not locks.
- a semaphore (std::counting_semaphore, std::binary_semaphore, QSemaphore, sem_t) used as a lock:
  one made with a single permit (`{1}`, `(1)`, sem_init(..., 1)), or one that a function or
  lambda acquires and then releases itself (sem_wait then sem_post, acquire then release or a
  QSemaphoreReleaser), whatever its count. A semaphore that one thread waits on and another
  posts, a wake-up, is not a lock; nor are locks between processes (QLockFile, QSystemSemaphore).

The sources are the files of kit/ and app/ with a C or C++ source, header, inline, template or
module extension, in either case (SOURCE_SUFFIXES), also as configure templates (name.cpp.in).

    plain_locks.py ROOT WRAPPER   (WRAPPER relative to ROOT: the one file allowed to hold them)
"""
import pathlib
import re
import sys

SOURCE_SUFFIXES = {".c", ".cc", ".cp", ".cpp", ".cxx", ".c++", ".h", ".hh", ".hp", ".hpp", ".hxx", ".h++",
                   ".inc", ".inl", ".ipp", ".tpp", ".tcc", ".txx", ".ixx", ".cppm", ".ccm", ".cxxm", ".c++m",
                   ".mpp"}

STD_LOCKS = (r"(?:mutex|timed_mutex|recursive_mutex|recursive_timed_mutex|shared_mutex|shared_timed_mutex"
             r"|lock_guard|unique_lock|scoped_lock|shared_lock)\b")
OTHER_LOCKS = re.compile(
    r"\b(?:QMutex|QBasicMutex|QRecursiveMutex|QMutexLocker|QReadWriteLock|QReadLocker|QWriteLocker"
    r"|pthread_(?:mutex|rwlock|spin)\w*|mtx_(?:t|init|lock|timedlock|trylock|unlock|destroy))\b")
# true or 1: a flag taken, a single permit.
ONE = r"(?:true|1)(?![\w.'])"
# Taking a flag, in a loop's condition.
SPIN = re.compile(
    rf"\b(?:atomic_flag_)?test_and_set(?:_explicit)?\b"
    rf"|(?:\.|->)\s*(?:exchange|fetchAndStore\w*)\s*\(\s*{ONE}"
    rf"|\batomic_exchange(?:_explicit)?\s*\([^,;]*,\s*{ONE}"
    rf"|(?:\.|->)\s*(?:compare_exchange_(?:weak|strong)|testAndSet\w*)\s*\([^,;]*,\s*{ONE}"
    rf"|\batomic_compare_exchange_(?:weak|strong)(?:_explicit)?\s*\([^,;]*,[^,;]*,\s*{ONE}")
LOOP = re.compile(r"\b(?:while|for)\s*\(")
CONTROL = {"if", "constexpr", "while", "for", "switch", "catch"}
# A semaphore expression's name: the last identifier before the call, as in `s.wake` or `&s->wake`.
HOLDER = r"(?:\w+\s*(?:\[[^\]]*\]\s*)?(?:\.|->)\s*)*"
# Comments, string literals and character literals (a quote after a digit is a digit separator).
NOT_CODE = re.compile(r"//[^\n]*|/\*.*?\*/|\"(?:\\.|[^\"\\\n])*\"|(?<![0-9A-Fa-f])'(?:\\.|[^'\\\n])+'", re.S)


def code_of(text):
    """`text` with what is not code blanked out, its lines and columns kept."""
    return NOT_CODE.sub(lambda match: re.sub(r"[^\n]", " ", match.group()), text)


def is_source(path):
    suffixes = [suffix.lower() for suffix in path.suffixes]
    if suffixes[-1:] == [".in"]:
        suffixes.pop()
    return path.is_file() and bool(suffixes) and suffixes[-1] in SOURCE_SUFFIXES


def std_qualifier(code):
    """What names the standard library in `code`: std::, an alias of it, or (after `using namespace
    std;`) nothing, where the name is not a member."""
    names = "|".join(["std"] + re.findall(r"\bnamespace\s+(\w+)\s*=\s*(?:::\s*)?std\s*;", code))
    qualifier = rf"\b(?:{names})\s*::\s*"
    if re.search(rf"\busing\s+namespace\s+(?:::\s*)?(?:{names})\s*;", code):
        qualifier = rf"(?:{qualifier}|(?<![\w.:>]))"
    return qualifier


def semaphore_type(qualifier):
    return rf"(?:{qualifier}(?:binary_semaphore|counting_semaphore\s*<[^<>;]*>)|\bQSemaphore\b|\bsem_t\b)"


def bracket_pairs(code):
    """The index of each bracket's partner, both ways."""
    pairs, stacks = {}, {"(": [], "[": [], "{": []}
    opening = {")": "(", "]": "[", "}": "{"}
    for bracket in re.finditer(r"[][(){}]", code):
        index, char = bracket.start(), bracket.group()
        if char in stacks:
            stacks[char].append(index)
        elif char in opening and stacks[opening[char]]:
            start = stacks[opening[char]].pop()
            pairs[start], pairs[index] = index, start
    return pairs


def is_function_body(code, brace, pairs):
    """Whether the block opening at `brace` is a function's or a lambda's body (rather than a
    statement's, a class's, a namespace's or an initialiser's)."""
    head = code[:brace].rstrip()
    while True:  # qualifiers and a trailing return type
        stripped = re.sub(r"(?:\b(?:const|volatile|noexcept|override|final|mutable|constexpr)|&&?|->[^;{}()]*)\s*$",
                          "", head)
        if stripped == head:
            break
        head = stripped.rstrip()
    if head.endswith("]"):
        return True
    if head.endswith(")") and len(head) - 1 in pairs:
        word = re.search(r"(\w*)\s*$", code[:pairs[len(head) - 1]]).group(1)
        return word not in CONTROL
    # A constructor whose initialiser list ends in braces: `: size_{0} {`.
    if head.endswith("}") and len(head) - 1 in pairs:
        return bool(re.search(r"[\w>]\s*$", code[:pairs[len(head) - 1]]))
    return False


def function_end(code, position, pairs):
    """Where the function or lambda around `position` ends (else its innermost block)."""
    blocks = sorted(((start, pairs[start]) for start in pairs
                     if code[start] == "{" and start < position < pairs[start]), reverse=True)
    for start, end in blocks:
        if is_function_body(code, start, pairs):
            return end
    return blocks[0][1] if blocks else len(code)


def semaphore_locks(code, qualifier, semaphores, pairs):
    """Where a semaphore is made with one permit, or acquired by a function that then releases it."""
    found = [match.start() for match in re.finditer(
        rf"{semaphore_type(qualifier)}(?:\s*>)*\s*(?:\w+\s*)?(?:[({{]\s*|=\s*){ONE}"
        rf"|\bsem_init\s*\([^,;]*,[^,;]*,\s*{ONE}", code)]
    if not semaphores:
        return found
    names = "|".join(sorted(semaphores))
    found += [match.start() for match in re.finditer(rf"[:,]\s*\b(?:{names})\s*[({{]\s*1\s*[)}}]", code)]
    for match in re.finditer(
            rf"\b(?P<name>{names})\s*(?:\[[^\]]*\]\s*)?(?:\.|->)\s*(?:acquire|try_acquire\w*|tryAcquire)\s*\("
            rf"|\bsem_(?:wait|trywait|timedwait|clockwait)\s*\(\s*&?\s*{HOLDER}(?P<waited>{names})\b", code):
        name = re.escape(match.group("name") or match.group("waited"))
        release = re.compile(rf"\b{name}\s*(?:\[[^\]]*\]\s*)?(?:\.|->)\s*release\s*\("
                             rf"|\bsem_post\s*\(\s*&?\s*{HOLDER}{name}\b"
                             rf"|\bQSemaphoreReleaser\b[^;]*?[({{]\s*&?\s*{HOLDER}{name}\b")
        if release.search(code, match.end(), function_end(code, match.start(), pairs)):
            found.append(match.start())
    return found


def findings(code, semaphores):
    """(index, kind) of each plain lock in `code`."""
    qualifier = std_qualifier(code)
    found = [(match.start(), "a plain lock") for match in re.finditer(qualifier + STD_LOCKS, code)]
    found += [(match.start(), "a plain lock") for match in OTHER_LOCKS.finditer(code)]
    pairs = bracket_pairs(code)
    for loop in LOOP.finditer(code):
        spin = SPIN.search(code, loop.end(), pairs.get(loop.end() - 1, len(code)))
        if spin:
            found.append((spin.start(), "a spin lock"))
    found += [(index, "a semaphore used as a lock") for index in semaphore_locks(code, qualifier, semaphores, pairs)]
    return sorted(found)


def main(root, wrapper):
    root = pathlib.Path(root)
    sources = {}
    for folder in ("kit", "app"):
        for path in sorted((root / folder).rglob("*")):
            if is_source(path) and path != root / wrapper:
                sources[path] = code_of(path.read_text(encoding="utf-8", errors="replace"))
    # Semaphores are declared in one file (a header) and used in another.
    semaphores = set()
    for code in sources.values():
        semaphores.update(re.findall(rf"{semaphore_type(std_qualifier(code))}(?:\s*>)*\s*[*&]*\s*(\w+)", code))
    found = []
    for path, code in sources.items():
        for index, kind in findings(code, semaphores):
            line = code.count("\n", 0, index) + 1
            text = code[index:].split("\n", 1)[0].strip()
            found.append(f"{path.relative_to(root)}:{line}: {text}: {kind}")
    for line in found:
        print(f"{line}, which the thread-safety analysis does not check; use quar::Mutex and quar::MutexLock "
              f"({wrapper})", file=sys.stderr)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
