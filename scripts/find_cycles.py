#!/usr/bin/env python3
"""Finds dependency cycles among the converter's source files.

Two graphs, over the files under filter/ (a file's header and its source are
one node, named by their path without the extension, e.g. "driver/filter_convert"):

  link graph    A depends on B when A's object file uses a symbol that B's
                object file defines (nm over the objects of the library).
  header graph  A depends on B when a file of A includes a header of B
                (#include "..." lines, resolved against filter/ and the
                including file's folder).

A cycle is a strongly connected set of more than one node.  Each is printed
with its nodes and the symbols or includes of the edges inside it.  The exit
status is 1 when there is a cycle, 0 when there is none, 2 for a wrong
command line or an unreadable input.

  scripts/find_cycles.py --objects LIST [--sources DIR]
  scripts/find_cycles.py --objects-from FILE [--sources DIR]
  scripts/find_cycles.py --self-test [--compiler CXX]

LIST is one or more object files; FILE holds their paths, one a line (CMake
writes it from the targets' objects).  DIR is the folder of the sources
(default: filter/ beside this script's folder).  --self-test compiles a few
files with known cycles (and an inline function that must make none) in a
scratch folder and checks that exactly those are found.
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
from collections import defaultdict

# nm's symbol types of definitions a reference binds to: code, data, read-only
# data, small data, uninitialized data (upper case: global).  Weak ones (V, W)
# are inline functions, templates and vtables of classes without a key
# function, emitted by every object that uses them: a use of one says nothing
# about which file the code belongs to, unless no object defines it strongly.
STRONG_TYPES = set("TDRBGSC")
WEAK_TYPES = set("VWu")


def node_of_object(obj):
    """The node of an object file: its source path under filter/ without the
    extension (CMake names objects <target>.dir/filter/<path>.cpp.o)."""
    path = obj.replace(os.sep, "/")
    m = re.search(r"/filter/(.+?)\.(?:c|cc|cpp|cxx)\.o(?:bj)?$", path)
    if m:
        return m.group(1)
    base = os.path.basename(path)
    return re.sub(r"\.o(?:bj)?$", "", re.sub(r"\.(?:c|cc|cpp|cxx)\.o(?:bj)?$", "", base))


def read_symbols(obj):
    """(defined strongly, defined weakly, undefined) symbol sets of an object."""
    try:
        out = subprocess.run(["nm", "-P", obj], check=True, capture_output=True, text=True).stdout
    except (OSError, subprocess.CalledProcessError) as e:
        print(f"find_cycles: can not read the symbols of {obj}: {e}", file=sys.stderr)
        sys.exit(2)
    strong, weak, undefined = set(), set(), set()
    for line in out.splitlines():
        fields = line.split()
        if len(fields) < 2:
            continue
        name, kind = fields[0], fields[1]
        if kind == "U":
            undefined.add(name)
        elif kind in STRONG_TYPES:
            strong.add(name)
        elif kind in WEAK_TYPES:
            weak.add(name)
    return strong, weak, undefined


def demangle(names):
    names = list(names)
    if not names:
        return {}
    try:
        out = subprocess.run(["c++filt"], input="\n".join(names) + "\n", check=True, capture_output=True,
                             text=True).stdout.splitlines()
    except (OSError, subprocess.CalledProcessError):
        return {n: n for n in names}
    return dict(zip(names, out)) if len(out) == len(names) else {n: n for n in names}


def link_graph(objects):
    """Edges node -> {node: [symbols]} from the objects' symbols."""
    symbols = {}
    for obj in objects:
        node = node_of_object(obj)
        if node in symbols:
            # Two objects of one source (it should not happen): merge them.
            s, w, u = read_symbols(obj)
            symbols[node] = (symbols[node][0] | s, symbols[node][1] | w, symbols[node][2] | u)
        else:
            symbols[node] = read_symbols(obj)
    strong_owner = defaultdict(set)
    weak_owner = defaultdict(set)
    for node, (strong, weak, _) in symbols.items():
        for name in strong:
            strong_owner[name].add(node)
        for name in weak:
            weak_owner[name].add(node)
    edges = defaultdict(lambda: defaultdict(list))
    for node, (strong, weak, undefined) in symbols.items():
        for name in undefined:
            owners = strong_owner.get(name) or weak_owner.get(name) or set()
            for owner in owners:
                if owner != node:
                    edges[node][owner].append(name)
    return set(symbols), edges


INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCE_EXTENSIONS = (".h", ".hpp", ".hh", ".c", ".cc", ".cpp", ".cxx")


def header_graph(source_dir):
    """Edges node -> {node: ["file: #include \"x\"", ...]} from the includes."""
    files = []
    for folder, _, names in os.walk(source_dir):
        for name in names:
            if name.endswith(SOURCE_EXTENSIONS):
                files.append(os.path.relpath(os.path.join(folder, name), source_dir).replace(os.sep, "/"))
    known = set(files)
    nodes = {os.path.splitext(f)[0] for f in files}
    edges = defaultdict(lambda: defaultdict(list))
    for f in sorted(files):
        node = os.path.splitext(f)[0]
        try:
            with open(os.path.join(source_dir, f), encoding="utf-8", errors="replace") as text:
                lines = text.readlines()
        except OSError as e:
            print(f"find_cycles: can not read {f}: {e}", file=sys.stderr)
            sys.exit(2)
        for line in lines:
            m = INCLUDE.match(line)
            if not m:
                continue
            included = m.group(1)
            # The include folder is filter/; a name may also be relative to
            # the including file's folder.
            beside = os.path.normpath(os.path.join(os.path.dirname(f), included)).replace(os.sep, "/")
            target = included if included in known else beside if beside in known else None
            if target is None:
                continue
            other = os.path.splitext(target)[0]
            if other != node:
                edges[node][other].append(f'{f}: #include "{included}"')
    return nodes, edges


def strongly_connected(nodes, edges):
    """Tarjan's algorithm, iterative; components of more than one node, each
    sorted, in the order of their first node."""
    index, low, on_stack, stack, result = {}, {}, set(), [], []
    counter = 0
    for root in sorted(nodes):
        if root in index:
            continue
        work = [(root, iter(sorted(edges.get(root, {}))))]
        index[root] = low[root] = counter
        counter += 1
        stack.append(root)
        on_stack.add(root)
        while work:
            node, successors = work[-1]
            advanced = False
            for succ in successors:
                if succ not in index:
                    index[succ] = low[succ] = counter
                    counter += 1
                    stack.append(succ)
                    on_stack.add(succ)
                    work.append((succ, iter(sorted(edges.get(succ, {})))))
                    advanced = True
                    break
                if succ in on_stack:
                    low[node] = min(low[node], index[succ])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    result.append(sorted(component))
    return sorted(result)


def report(kind, nodes, edges, describe):
    cycles = strongly_connected(nodes, edges)
    for members in cycles:
        print(f"{kind} cycle: {' <-> '.join(members)}")
        inside = set(members)
        for a in members:
            for b in sorted(edges.get(a, {})):
                if b in inside:
                    print(f"  {a} -> {b}:")
                    for item in describe(edges[a][b]):
                        print(f"      {item}")
    return len(cycles)


# The self-test's files: a <-> b by symbols and by includes (b.cpp includes
# a.h); c uses b and an inline function of a's header, which a uses too (no
# edge c -> a: each object holds its own weak copy); d.h <-> e.h by includes
# alone.
SELF_TEST_FILES = {
    "x/a.h": '#pragma once\nint a_value();\ninline int a_inline(int v) { return v + 1; }\n',
    "x/a.cpp": '#include "x/a.h"\n#include "x/b.h"\nint a_value() { return a_inline(b_value()); }\n',
    "x/b.h": '#pragma once\nint b_value();\nint b_base();\n',
    "x/b.cpp": '#include "x/b.h"\n#include "x/a.h"\nint b_base() { return 2; }\n'
               'int b_value(){ static int n = 0; return ++n > 1 ? b_base() : a_value(); }\n',
    "y/c.cpp": '#include "x/a.h"\n#include "x/b.h"\nint c_value() { return a_inline(b_base()); }\n',
    "y/d.h": '#pragma once\n#include "e.h"\n',
    "y/e.h": '#pragma once\n#include "y/d.h"\n',
}


def self_test(compiler):
    with tempfile.TemporaryDirectory() as scratch:
        source = os.path.join(scratch, "filter")
        objects = []
        for name, text in SELF_TEST_FILES.items():
            path = os.path.join(source, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as out:
                out.write(text)
        for name in SELF_TEST_FILES:
            if not name.endswith(".cpp"):
                continue
            obj = os.path.join(scratch, "obj", "filter", name + ".o")
            os.makedirs(os.path.dirname(obj), exist_ok=True)
            # -O0 -fno-inline: the inline function stays a weak definition
            # of c's object, the case that must not count as a use of a.
            subprocess.run([compiler, "-std=c++17", "-O0", "-fno-inline", "-c", "-I", source,
                            os.path.join(source, name), "-o", obj], check=True)
            objects.append(obj)
        nodes, edges = link_graph(objects)
        link = strongly_connected(nodes, edges)
        hnodes, hedges = header_graph(source)
        header = strongly_connected(hnodes, hedges)
    expected_link = [["x/a", "x/b"]]
    expected_header = [["x/a", "x/b"], ["y/d", "y/e"]]
    ok = link == expected_link and header == expected_header and "x/a" not in edges.get("y/c", {})
    print(f"link cycles {link} (expected {expected_link}); header cycles {header} (expected {expected_header}); "
          f"edges of y/c: {sorted(edges.get('y/c', {}))} (expected ['x/b'])")
    print("self-test passed" if ok else "self-test FAILED")
    return 0 if ok else 1


def main():
    parser = argparse.ArgumentParser(description="Finds link-level and header-level cycles among the "
                                     "converter's source files.")
    parser.add_argument("--objects", nargs="*", default=[], help="object files of the library")
    parser.add_argument("--objects-from", help="a file listing the object files, one a line")
    parser.add_argument("--sources", default=os.path.join(os.path.dirname(os.path.abspath(__file__)), "..",
                                                          "filter"),
                        help="the folder of the sources (default: filter/)")
    parser.add_argument("--self-test", action="store_true", help="check the script on files with known cycles")
    parser.add_argument("--compiler", default=os.environ.get("CXX", "c++"), help="the compiler of the self-test")
    args = parser.parse_args()
    if args.self_test:
        return self_test(args.compiler)
    objects = list(args.objects)
    if args.objects_from:
        try:
            with open(args.objects_from, encoding="utf-8") as listing:
                objects += [line.strip() for line in listing if line.strip()]
        except OSError as e:
            print(f"find_cycles: can not read {args.objects_from}: {e}", file=sys.stderr)
            return 2
    if not objects:
        print("find_cycles: no object files (--objects or --objects-from)", file=sys.stderr)
        return 2
    missing = [o for o in objects if not os.path.isfile(o)]
    if missing:
        print(f"find_cycles: missing object files (build the library first): {', '.join(missing[:5])}",
              file=sys.stderr)
        return 2
    if not os.path.isdir(args.sources):
        print(f"find_cycles: no source folder {args.sources}", file=sys.stderr)
        return 2

    link_nodes, link_edges = link_graph(objects)
    all_symbols = {s for a in link_edges.values() for syms in a.values() for s in syms}
    names = demangle(all_symbols)

    def symbols(list_):
        shown = sorted({names.get(s, s) for s in list_})
        return shown[:12] + ([f"... and {len(shown) - 12} more"] if len(shown) > 12 else [])

    found = report("link", link_nodes, link_edges, symbols)
    header_nodes, header_edges = header_graph(os.path.abspath(args.sources))
    found += report("header", header_nodes, header_edges, lambda includes: includes)
    if found:
        print(f"{found} cycle(s) found among {len(link_nodes)} objects and {len(header_nodes)} source nodes.")
        return 1
    print(f"no cycle among {len(link_nodes)} objects and {len(header_nodes)} source nodes.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
