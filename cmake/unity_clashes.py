#!/usr/bin/env python3
"""Prints the C++ files that cannot share a unity batch: those defining a file-local name
(in an anonymous namespace, or static) that another file of the same folder defines too.
All but the first file of each clash are printed, relative to the source root given.
A heuristic on the house layout; a clash it misses makes scripts/test.sh build file by file."""
import collections
import os
import re
import sys

FUNC = re.compile(r'^(?:static\s+|inline\s+|constexpr\s+|const\s+)*[A-Za-z_][\w:<>,*&\s]*?[\s*&]([A-Za-z_]\w*)\s*\(')
# A type, or an alias (`using X = ...`; a using-declaration `using ns::X;` defines nothing).
TYPE = re.compile(r'^(?:(?:struct|class|enum class|enum|union)\s+([A-Za-z_]\w*)|using\s+([A-Za-z_]\w*)\s*=)')
VAR = re.compile(r'^(?:static\s+)?(?:constexpr|const|inline)?\s*[\w:<>,*&\s]*?[\s*&]([A-Za-z_]\w*)\s*(?:\[[^\]]*\])?\s*(?:=|\{|;)')
# PrintTo: GoogleTest's printer of a test's own type, an overload per type, which files share.
KEYWORDS = {'if', 'for', 'while', 'switch', 'return', 'TEST', 'TEST_F', 'TEST_P', 'INSTANTIATE_TEST_SUITE_P',
            'operator', 'namespace', 'else', 'case', 'default', 'PrintTo'}


def local_names(path):
    names = set()
    depth = 0
    anon = None
    with open(path, errors='replace') as f:
        for line in f:
            code = line.split('//')[0].rstrip()
            if re.match(r'^namespace\s*\{', code):
                anon = depth
            elif code and not code[0].isspace() and (anon is not None or code.startswith('static ')):
                for pattern in (FUNC, TYPE, VAR):
                    m = pattern.match(code)
                    name = m and next((g for g in m.groups() if g), None)
                    if name and name not in KEYWORDS:
                        names.add(name)
                        break
            depth += code.count('{') - code.count('}')
            if anon is not None and depth <= anon:
                anon = None
    return names


def main(root):
    folders = collections.defaultdict(list)
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames[:] = [d for d in dirnames if not d.startswith(('build', '.'))]
        for name in sorted(filenames):
            if name.endswith('.cpp'):
                folders[dirpath].append(os.path.join(dirpath, name))
    skip = set()
    for files in folders.values():
        owner = {}
        for path in files:
            for name in local_names(path):
                if name in owner and owner[name] != path:
                    skip.add(path)
                else:
                    owner.setdefault(name, path)
    for path in sorted(skip):
        print(os.path.relpath(path, root))


if __name__ == '__main__':
    main(sys.argv[1])
