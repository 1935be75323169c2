#!/usr/bin/env python3
"""Checks that the toolkit's layers hold: every file includes headers only of
its own target and of the libraries that target links.

The libraries share one folder (xo_toolkit/xo/) and one include root, so the
compiler does not stop a wrong-layer include; this script does. It reads the
CMake lists (add_library, add_executable, target_sources,
target_link_libraries and the project's test and benchmark helpers) and
learns from them which target each file belongs to. A header belongs to the
target that lists it or that lists the source of the same name beside it.
Then, for every file of every target:

  - a source may include headers of its target and of every library the
    target links, and of what those libraries link publicly;
  - a header of a library may include headers of that library and of what it
    links publicly (its users see nothing else);
  - a header that belongs to no target (a test's fixtures) counts as part of
    the target that includes it.

It also fails when a file of xo_toolkit/xo/ belongs to no library or to two,
when a listed file does not exist, when libraries link each other in a
circle, and when a target links one of the project's libraries without
including any of its headers.

Usage: scripts/check-layers.py [project folder]     (exit status 1 on findings)
"""

import os
import re
import sys

ROOT = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), ".."))
TOOLKIT = os.path.join(ROOT, "xo_toolkit", "xo")
# Fuzz targets compile the code under test themselves instead of linking it.
SKIPPED_FOLDERS = {"fuzz"}
# Where quoted includes are looked up after the including file's own folder.
INCLUDE_ROOTS = [os.path.join(ROOT, d) for d in ("xo_toolkit", "app", "tests", "")]
SOURCE_SUFFIXES = (".cpp", ".h", ".c")
SCOPES = {"PUBLIC", "PRIVATE", "INTERFACE", "LINK_PUBLIC", "LINK_PRIVATE", "LINK_INTERFACE_LIBRARIES"}

findings = []


def report(text):
    findings.append(text)


def relative(path):
    return os.path.relpath(path, ROOT)


# --- Reading the CMake lists -------------------------------------------------------


def commands(text):
    """The commands of a CMake file as (name, arguments, line), outside
    function and macro bodies."""
    result = []
    depth = 0
    position = 0
    pattern = re.compile(r"#[^\n]*|([A-Za-z_][A-Za-z0-9_]*)[ \t]*\(")
    while True:
        match = pattern.search(text, position)
        if not match:
            return result
        if not match.group(1):  # a comment
            position = match.end()
            continue
        name = match.group(1).lower()
        line = text.count("\n", 0, match.start()) + 1
        arguments, position = arguments_of(text, match.end())
        if name in ("function", "macro"):
            depth += 1
        elif name in ("endfunction", "endmacro"):
            depth -= 1
        elif depth == 0:
            result.append((name, arguments, line))


def arguments_of(text, position):
    """The words up to the closing parenthesis, and the position after it."""
    words = []
    word = ""
    nesting = 0
    while position < len(text):
        c = text[position]
        if c == '"':
            end = position + 1
            while end < len(text) and text[end] != '"':
                end += 2 if text[end] == "\\" else 1
            word += text[position + 1 : end]
            position = end + 1
            continue
        if c == "#":
            position = text.index("\n", position) if "\n" in text[position:] else len(text)
            continue
        if c == "(":
            nesting += 1
        elif c == ")":
            if nesting == 0:
                if word:
                    words.append(word)
                return words, position + 1
            nesting -= 1
        if c.isspace() and nesting == 0:
            if word:
                words.append(word)
            word = ""
        else:
            word += c
        position += 1
    return words, position


class Target:
    def __init__(self, name, is_library, folder, line):
        self.name = name
        self.is_library = is_library
        self.where = f"{relative(os.path.join(folder, 'CMakeLists.txt'))}:{line}"
        self.sources = []
        self.links = {}  # name -> True when linked publicly
        self.implied = set()  # links a helper adds to every program it makes


targets = {}


def expand(word, variables):
    return re.sub(r"\$\{([^}]*)\}", lambda m: variables.get(m.group(1), ""), word)


BUILD_FOLDER = "<build folder>"  # generated files are not the project's


def add_sources(target, words, folder):
    for word in words:
        if word in SCOPES or word.startswith("$<") or BUILD_FOLDER in word:
            continue
        if word.endswith(SOURCE_SUFFIXES):
            path = os.path.normpath(word if os.path.isabs(word) else os.path.join(folder, word))
            target.sources.append(path)


def add_links(target, words, default_public):
    public = default_public
    for word in words:
        if word in SCOPES:
            public = word in ("PUBLIC", "INTERFACE", "LINK_PUBLIC", "LINK_INTERFACE_LIBRARIES")
        elif not word.startswith("$<"):
            target.links[word] = target.links.get(word, False) or public


def keyword_lists(words, keywords):
    """Lists after the given keywords of a helper call (other keywords end a list)."""
    lists = {k: [] for k in keywords}
    current = None
    for word in words:
        if word.isupper() and word.replace("_", "").isalpha():
            current = word if word in keywords else None
        elif current:
            lists[current].append(word)
    return lists


def read_folder(folder, variables):
    path = os.path.join(folder, "CMakeLists.txt")
    with open(path, encoding="utf-8") as f:
        text = f.read()
    variables = dict(variables, CMAKE_CURRENT_SOURCE_DIR=folder, CMAKE_CURRENT_LIST_DIR=folder,
                     CMAKE_CURRENT_BINARY_DIR=BUILD_FOLDER)
    for name, raw, line in commands(text):
        words = [expand(w, variables) for w in raw]
        if not words:
            continue
        head = words[0]
        if name == "set" and len(words) > 1 and "CACHE" not in words and "PARENT_SCOPE" not in words:
            variables[head] = ";".join(words[1:])
        elif name == "add_subdirectory":
            if os.path.basename(os.path.normpath(head)) not in SKIPPED_FOLDERS:
                read_folder(os.path.normpath(os.path.join(folder, head)), variables)
        elif name in ("add_library", "add_executable") and head and "IMPORTED" not in words and "ALIAS" not in words:
            target = targets.setdefault(head, Target(head, name == "add_library", folder, line))
            add_sources(target, words[1:], folder)
        elif name == "target_sources" and head in targets:
            add_sources(targets[head], words[1:], folder)
        elif name == "target_link_libraries" and head in targets:
            add_links(targets[head], words[1:], targets[head].is_library)
        elif name == "xo_add_test":
            # One test program: its SOURCES, LIBRARIES and the shared test main.
            target = targets.setdefault(head, Target(head, False, folder, line))
            lists = keyword_lists(words[1:], ("SOURCES", "LIBRARIES"))
            add_sources(target, [w for s in lists["SOURCES"] for w in s.split(";")], folder)
            add_links(target, ["xo_test_support"] + [w for s in lists["LIBRARIES"] for w in s.split(";")], False)
            target.implied.add("xo_test_support")
        elif name == "xo_add_benchmark":
            # One benchmark program over xo_core and the shared start.
            target = targets.setdefault(head, Target(head, False, folder, line))
            add_sources(target, words[1:], folder)
            add_links(target, ["benchmark::benchmark", "xo_bench_start", "xo_core"], False)
            target.implied |= {"xo_bench_start", "xo_core"}


# --- Who owns which file -----------------------------------------------------------


def owners_by_file():
    """File -> the library it belongs to (listed, or the source of the same name)."""
    listed = {}
    for target in targets.values():
        if not target.is_library:
            continue
        for path in target.sources:
            listed.setdefault(path, set()).add(target.name)
    owners = {}
    for path, names in listed.items():
        if len(names) > 1:
            report(f"{relative(path)} belongs to several libraries: {', '.join(sorted(names))}")
        owners[path] = sorted(names)[0]
    for path, names in listed.items():
        stem, suffix = os.path.splitext(path)
        if suffix != ".h" and stem + ".h" not in listed and os.path.exists(stem + ".h"):
            owners[stem + ".h"] = sorted(names)[0]
        elif suffix == ".h":
            for source_suffix in (".cpp", ".c"):
                other = listed.get(stem + source_suffix)
                if other and other != names:
                    report(f"{relative(path)} belongs to {', '.join(sorted(names))}, "
                           f"its source to {', '.join(sorted(other))}")
    return owners


def public_closure(name, seen=None):
    """The libraries every user of `name` sees: what it links publicly, and so on."""
    seen = set() if seen is None else seen
    target = targets.get(name)
    if target:
        for link, public in target.links.items():
            if public and link not in seen:
                seen.add(link)
                public_closure(link, seen)
    return seen


def visible_from_sources(name):
    result = {name}
    for link in targets[name].links:
        result.add(link)
        result |= public_closure(link)
    return result


def find_circles():
    libraries = {n: [l for l in t.links if l in targets and targets[l].is_library]
                 for n, t in targets.items() if t.is_library}
    state = {}

    def visit(name, path):
        state[name] = "open"
        for link in libraries.get(name, []):
            if state.get(link) == "open":
                circle = path[path.index(link):] + [link]
                report(f"libraries link each other in a circle: {' -> '.join(circle)}")
            elif link not in state:
                visit(link, path + [link])
        state[name] = "done"

    for name in sorted(libraries):
        if name not in state:
            visit(name, [name])


# --- Includes ----------------------------------------------------------------------

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.MULTILINE)
include_cache = {}


def includes_of(path):
    """(line, included file) for the quoted includes that name files of the project."""
    if path not in include_cache:
        result = []
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            text = ""
        for match in INCLUDE.finditer(text):
            line = text.count("\n", 0, match.start()) + 1
            for folder in [os.path.dirname(path)] + INCLUDE_ROOTS:
                candidate = os.path.normpath(os.path.join(folder, match.group(1)))
                if os.path.isfile(candidate):
                    result.append((line, candidate))
                    break
        include_cache[path] = result
    return include_cache[path]


def check_target(target, owners, used):
    """Checks the target's sources and the unowned headers they reach."""
    visible = visible_from_sources(target.name)
    own_headers = [path for path, owner in owners.items() if owner == target.name and path.endswith(".h")]
    pending = list(dict.fromkeys(target.sources + own_headers))
    done = set(pending)
    while pending:
        path = pending.pop()
        if not os.path.exists(path):
            report(f"{target.where}: {target.name} lists {relative(path)}, which does not exist")
            continue
        # A header of this library is seen by its users, who see only what it
        # links publicly.
        own_header = target.is_library and path.endswith(".h") and owners.get(path) == target.name
        allowed = {target.name} | public_closure(target.name) if own_header else visible
        for line, included in includes_of(path):
            owner = owners.get(included)
            if owner is None:
                if included.startswith(TOOLKIT + os.sep):
                    continue  # reported once as a file of no library
                if included not in done:
                    done.add(included)
                    pending.append(included)
                continue
            used.setdefault(target.name, set()).add(owner)
            if owner not in allowed:
                how = "publicly " if own_header and owner in visible else ""
                report(f"{relative(path)}:{line}: includes {relative(included)} of {owner}, "
                       f"which {target.name} does not link {how}".rstrip())


def main():
    read_folder(ROOT, {"PROJECT_SOURCE_DIR": ROOT, "CMAKE_SOURCE_DIR": ROOT,
                       "PROJECT_BINARY_DIR": BUILD_FOLDER, "CMAKE_BINARY_DIR": BUILD_FOLDER})
    owners = owners_by_file()
    # The toolkit's own programs (the decoder) are made of files of the folder too.
    program_sources = {path for target in targets.values() if not target.is_library for path in target.sources}
    for name in sorted(os.listdir(TOOLKIT)):
        path = os.path.join(TOOLKIT, name)
        if name.endswith(SOURCE_SUFFIXES) and path not in owners and path not in program_sources:
            report(f"{relative(path)} belongs to no library or program (list it in xo_toolkit/CMakeLists.txt)")
    find_circles()
    used = {}
    for target in targets.values():
        check_target(target, owners, used)
    layers = {owner for path, owner in owners.items() if path.startswith(TOOLKIT + os.sep)}
    for target in targets.values():
        for link in sorted(set(target.links) - target.implied):
            if link in layers and link not in used.get(target.name, set()):
                report(f"{target.where}: {target.name} links {link} but includes none of its headers")
    for text in findings:
        print(f"check-layers: {text}")
    if findings:
        return 1
    print(f"check-layers: {len(targets)} targets, {len(owners)} files of libraries: every include within its layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
