#!/usr/bin/env python3
"""Checks that the toolkit's layers hold: every file includes headers only of
its own target and of the libraries that target links, every library uses
only the layers below its own, and a few targets keep away from what they
must never reach.

The libraries share one folder (xo_toolkit/xo/) and one include root, so the
compiler does not stop a wrong-layer include; this script does. It reads the
CMake lists (add_library, add_executable, target_sources,
target_link_libraries and the project's test and benchmark helpers) and
learns from them which target each file belongs to. A header belongs to the
target that lists it or that lists the source of the same name beside it.
Includes of the project's own headers count whether written "xo/a.h" or
<xo/a.h>; other angle includes (the system's, Qt's, third parties') are
left to the rules that name them. Then, for every file of every target:

  - a source may include headers of its target and of every library the
    target links, and of what those libraries link publicly;
  - a header of a library may include headers of that library and of what it
    links publicly (its users see nothing else);
  - a header that belongs to no target (a test's fixtures) counts as part of
    the target that includes it.

The layers, from the bottom up, are the table LAYERS below: a library links
and includes only libraries of lower layers, a program also those of its
own. Every library and program of xo_toolkit/ must have a layer there.

The table FORBIDDEN names what some targets must never reach (links or
headers), and why: the child decoder reaches no Qt and no image library,
the application no codec and no private part of the image library.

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
# Where includes are looked up (quoted ones first in the including file's own folder).
INCLUDE_ROOTS = [os.path.join(ROOT, d) for d in ("xo_toolkit", "app", "tests", "")]
SOURCE_SUFFIXES = (".cpp", ".h", ".c")
SCOPES = {"PUBLIC", "PRIVATE", "INTERFACE", "LINK_PUBLIC", "LINK_PRIVATE", "LINK_INTERFACE_LIBRARIES"}

# The layers from the bottom up (the order of the comment at the top of
# xo_toolkit/CMakeLists.txt). A name ending in "/" stands for every target
# made in that folder that the table does not name itself.
LAYERS = [
    ["xo_core"],
    # Codecs and file kinds: none of them uses another. The child decoder is
    # made of them.
    ["xo_png", "xo_jpeg", "xo_raw", "xo_file_extensions", "xo_child_decode_protocol", "xo_tiff_guard",
     "xo_exif_guard", "tavrik-decode"],
    ["xo_exiftool"],
    ["xo_image"],
    ["xo_display_profile"],
    ["xo_widgets"],
    ["xo_application_log"],
    ["app/"],
    ["tools/", "bench/", "tests/"],
]

# Headers of Qt: <QString>, <QtCore/qglobal.h>, <qglobal.h>.
QT_HEADERS = r"Q\w+|Qt\w*/.*|q\w+\.h"


class Rule:
    """Targets that must not reach the named targets or headers.

    `through_links`: reached through any chain of links (what ends up in the
    program) and in every file of what it links, rather than only linked or
    included directly by the targets' own files."""

    def __init__(self, users, why, targets, headers, through_links):
        self.users = users
        self.why = why
        self.targets = re.compile("|".join(targets))
        self.headers = re.compile("|".join(headers))
        self.through_links = through_links


FORBIDDEN = [
    # The decoder reads the files the image library does not trust, in a
    # process of its own: it stays small and starts fast, and a crash there
    # takes nothing of the program with it. xo_core brings Qt along.
    Rule(users={"tavrik-decode"},
         why="the decoder program links neither Qt nor the image library",
         targets=[r"Qt5::\w+", r"xo_image"],
         headers=[QT_HEADERS],
         through_links=True),
    # The application sees images through the image library's interface
    # only: how a format is decoded, in which process, and how metadata is
    # read and written stay the image library's to change.
    Rule(users={"tavrik_app", "tavrik"},
         why="the application uses no codec and no private part of the image library",
         targets=["xo_exiftool", "xo_jpeg", "xo_raw", "xo_png", "xo_child_decode_protocol", "xo_tiff_guard",
                  "xo_exif_guard", r"FreeImage::\w+", r"LibRaw::\w+", r"JPEG::\w+", r"PNG::\w+", "PkgConfig::LCMS2"],
         headers=[r"xo/image_freeimage_library\.h", r"xo/image_freeimage_child_decode\.h",
                  r"xo/image_load_request\.h", r"xo/image_streamed_scaling\.h",
                  r"xo/child_decode_(process|conversation|bitmap)\.h", r"xo/jpeg_decoding\.h", r"xo/exiftool\.h",
                  r"FreeImage\.h", r"libraw/.*", r"jpeglib\.h", r"png\.h", r"lcms2\.h"],
         through_links=False),
]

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
        self.folder = folder
        self.where = f"{relative(os.path.join(folder, 'CMakeLists.txt'))}:{line}"
        self.sources = []
        self.links = {}  # name -> True when linked publicly
        self.link_lines = {}  # name -> where the first link to it is written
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


def add_links(target, words, default_public, where):
    public = default_public
    for word in words:
        if word in SCOPES:
            public = word in ("PUBLIC", "INTERFACE", "LINK_PUBLIC", "LINK_INTERFACE_LIBRARIES")
        elif not word.startswith("$<"):
            target.links[word] = target.links.get(word, False) or public
            target.link_lines.setdefault(word, where)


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
        where = f"{relative(path)}:{line}"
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
            add_links(targets[head], words[1:], targets[head].is_library, where)
        elif name == "xo_add_test":
            # One test program: its SOURCES, LIBRARIES and the shared test main.
            target = targets.setdefault(head, Target(head, False, folder, line))
            lists = keyword_lists(words[1:], ("SOURCES", "LIBRARIES"))
            add_sources(target, [w for s in lists["SOURCES"] for w in s.split(";")], folder)
            add_links(target, ["xo_test_support"] + [w for s in lists["LIBRARIES"] for w in s.split(";")], False, where)
            target.implied.add("xo_test_support")
        elif name == "xo_add_benchmark":
            # One benchmark program over xo_core and the shared start.
            target = targets.setdefault(head, Target(head, False, folder, line))
            add_sources(target, words[1:], folder)
            add_links(target, ["benchmark::benchmark", "xo_bench_start", "xo_core"], False, where)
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


# --- Layers ------------------------------------------------------------------------


def layer_of(name):
    """The index of the target's layer in LAYERS, or None (not ours, or no layer)."""
    target = targets.get(name)
    if target is None:
        return None
    folder = relative(target.folder).split(os.sep)[0] + "/"
    by_folder = None
    for index, layer in enumerate(LAYERS):
        if name in layer:
            return index
        if folder in layer:
            by_folder = index
    return by_folder


def layer_fault(user, used):
    """Why `user` may not use `used` by their layers, or None."""
    mine, theirs = layer_of(user), layer_of(used)
    if mine is None or theirs is None or user == used:
        return None
    if theirs > mine:
        return f"{used} is in a layer above {user}'s"
    if theirs == mine and targets[user].is_library:
        return f"{used} is in {user}'s own layer, and a library uses only lower ones"
    return None


def check_layers():
    """Every library and program of the toolkit has a layer; no link goes up."""
    for name, target in sorted(targets.items()):
        if target.folder.startswith(os.path.join(ROOT, "xo_toolkit")) and layer_of(name) is None:
            report(f"{target.where}: {name} has no layer (add it to LAYERS in scripts/check-layers.py)")
        for link in target.links:
            fault = layer_fault(name, link)
            if fault:
                report(f"{target.link_lines[link]}: {name} links {link}: {fault}")


# --- Includes ----------------------------------------------------------------------

INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*(?:"([^"]+)"|<([^>]+)>)', re.MULTILINE)
include_cache = {}


class Include:
    def __init__(self, line, name, path):
        self.line = line
        self.name = name  # as written between the quotes or brackets
        self.path = path  # the project's file it names, or None


def resolve(including, name, quoted):
    """The project's file an include names: quoted ones are looked up beside the
    including file first, angle ones only below the include roots."""
    folders = ([os.path.dirname(including)] if quoted else []) + INCLUDE_ROOTS
    for folder in folders:
        candidate = os.path.normpath(os.path.join(folder, name))
        if os.path.isfile(candidate):
            return candidate
    return None


def all_includes_of(path):
    """Every include of a file, the system's and third parties' among them."""
    if path not in include_cache:
        try:
            with open(path, encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError:
            text = ""
        result = []
        for match in INCLUDE.finditer(text):
            quoted = match.group(1) is not None
            name = match.group(1) if quoted else match.group(2)
            line = text.count("\n", 0, match.start()) + 1
            result.append(Include(line, name, resolve(path, name, quoted)))
        include_cache[path] = result
    return include_cache[path]


def includes_of(path):
    """(line, included file) for the includes that name files of the project."""
    return [(i.line, i.path) for i in all_includes_of(path) if i.path]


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
            faults = []
            if owner not in allowed:
                how = "publicly " if own_header and owner in visible else ""
                faults.append(f"which {target.name} does not link {how}".rstrip())
            layer = layer_fault(target.name, owner)
            if layer:
                faults.append(layer)
            if faults:
                report(f"{relative(path)}:{line}: includes {relative(included)} of {owner}, {'; '.join(faults)}")


# --- What some targets must never reach ---------------------------------------------


def reached_links(user, through_links):
    """Name -> the chain of targets it is reached by: the user's own links, or
    with `through_links` everything linked by any chain."""
    chains = {}
    pending = [(user, [user])]
    while pending:
        name, chain = pending.pop(0)
        for link in targets[name].links:
            if link not in chains and link != user:
                chains[link] = chain + [link]
                if through_links and link in targets:
                    pending.append((link, chain + [link]))
    return chains


def files_reached(user, chains, owners, through_links):
    """The files whose includes count for the user: its own (sources, its
    headers, the unowned headers they include), and with `through_links` those
    of everything it links and every project header any of them includes."""
    makers = {user} | ({name for name in chains if name in targets} if through_links else set())
    files = [path for name in makers for path in targets[name].sources]
    files += [path for path, owner in owners.items() if owner in makers]
    seen = set(files)
    pending = list(files)
    while pending:
        for _, included in includes_of(pending.pop()):
            if included not in seen and (through_links or included not in owners):
                seen.add(included)
                pending.append(included)
    return sorted(seen)


def header_name(include):
    """How the rules name a header: the project's by their path below the
    include root (however the include spells it), others as written."""
    if include.path:
        for folder in INCLUDE_ROOTS:
            if include.path.startswith(folder + os.sep):
                return os.path.relpath(include.path, folder)
    return include.name


def check_forbidden(rule, user, owners):
    chains = reached_links(user, rule.through_links)
    for name, chain in sorted(chains.items()):
        if rule.targets.fullmatch(name):
            # Named where the user's own link starts the chain: that is the line to change.
            where = targets[user].link_lines[chain[1]]
            through = f" through {' -> '.join(chain[1:-1])}" if len(chain) > 2 else ""
            verb = "reaches" if through else "links"
            report(f"{where}: {user} {verb} {name}{through} ({rule.why})")
    for path in files_reached(user, chains, owners, rule.through_links):
        if rule.targets.fullmatch(owners.get(path, "")):
            continue  # a forbidden library's own files: reported as its link
        for include in all_includes_of(path):
            owner = owners.get(include.path)
            name = header_name(include)
            if rule.headers.fullmatch(name) or (owner and rule.targets.fullmatch(owner)):
                of = f" of {owner}" if owner else ""
                report(f"{relative(path)}:{include.line}: {user} includes {name}{of} ({rule.why})")


def check_forbidden_edges(owners):
    for rule in FORBIDDEN:
        for user in sorted(rule.users):
            if user in targets:
                check_forbidden(rule, user, owners)
            else:
                report(f"FORBIDDEN in scripts/check-layers.py names {user}, which no CMake list makes")


def check_unused_links(owners, used):
    layers = {owner for path, owner in owners.items() if path.startswith(TOOLKIT + os.sep)}
    for target in targets.values():
        for link in sorted(set(target.links) - target.implied):
            if link in layers and link not in used.get(target.name, set()):
                report(f"{target.link_lines[link]}: {target.name} links {link} but includes none of its headers")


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
    check_layers()
    used = {}
    for target in targets.values():
        check_target(target, owners, used)
    check_unused_links(owners, used)
    check_forbidden_edges(owners)
    for text in findings:
        print(f"check-layers: {text}")
    if findings:
        return 1
    print(f"check-layers: {len(targets)} targets, {len(owners)} files of libraries: "
          f"every include and link within its layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
