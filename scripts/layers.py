#!/usr/bin/env python3
"""Checks a build's libraries against a layering table.

layers.py TABLE BUILD_TREE SRC [OWNED]: TABLE has one "library: used..." row
per library, lowest first; BUILD_TREE is a configured tree with its
compile_commands.json and a graph.dot from cmake --graphviz; SRC is the
source root whose folders hold the libraries. OWNED has "library: header..."
rows: headers (or header folders, ending in /) that only that library may
include. Prints what breaks the table and exits 1, or exits 0.
"""
import json, re, sys
from pathlib import Path

table, tree, src = Path(sys.argv[1]), Path(sys.argv[2]), Path(sys.argv[3]).resolve()

rows = []
for line in table.read_text().splitlines():
    if line.strip():
        name, _, uses = line.partition(":")
        rows.append((name.strip(), uses.split()))
order = {}
errors = []
below = {}
for name, uses in rows:
    if name in order:
        errors.append(f"table: {name} has two rows")
        continue
    reach = set()
    for used in uses:
        if used not in order:
            errors.append(f"table: {name} uses {used}, which is not a row above it")
            continue
        reach |= {used} | below[used]
    order[name] = len(order)
    below[name] = reach

owned = []
if len(sys.argv) > 4:
    for line in Path(sys.argv[4]).read_text().splitlines():
        if line.strip():
            name, _, headers = line.partition(":")
            name = name.strip()
            if name not in order:
                errors.append(f"owned: {name} is not a row of the table")
            owned += [(header, name) for header in headers.split()]

# Which target compiles each source file; objects built for tests do not
# count.
target_of_file = {}
for entry in json.loads((tree / "compile_commands.json").read_text()):
    path = Path(entry["file"]).resolve()
    command = entry.get("command") or " ".join(entry.get("arguments", []))
    output = re.search(r"(?:^|\s)-o\s*(\S+)", command)
    target = re.search(r"CMakeFiles/([^/]+)\.dir/", output.group(1)) if output else None
    if target and src in path.parents and output.group(1).startswith("src/"):
        target_of_file[path] = target.group(1)

def folder(path):
    parts = path.relative_to(src).parts
    return parts[0] if len(parts) > 1 else "main"

def library_of_target(target):
    name = target.removeprefix("quillow_")
    if name in order:
        return name
    folders = {folder(p) for p, t in target_of_file.items() if t == target}
    if len(folders) != 1:
        return None
    return folders.pop()

def library_of_file(path):
    target = target_of_file.get(path) or target_of_file.get(path.with_suffix(".cpp"))
    return library_of_target(target) if target else folder(path)

built = set()
for target in sorted(set(target_of_file.values())):
    lib = library_of_target(target)
    if lib not in order:
        errors.append(f"build: target {target} belongs to no library of the table")
    built.add(lib)
for name in order:
    if name not in built:
        errors.append(f"table: {name} is no library of the build")

# One library, one folder.
folders_of = {}
for path, target in target_of_file.items():
    folders_of.setdefault(library_of_target(target), set()).add(folder(path))
for lib, where in sorted(folders_of.items(), key=lambda item: str(item[0])):
    if lib in order and len(where) > 1:
        errors.append(f"build: {lib} has sources in {', '.join(sorted(where))}")

# Links, as the build's graph has them.
for line in (tree / "graph.dot").read_text().splitlines():
    m = re.search(r"// (\S+) -> (\S+)$", line)
    if not m or m.group(1) not in target_of_file.values() or m.group(2) not in target_of_file.values():
        continue
    a, b = library_of_target(m.group(1)), library_of_target(m.group(2))
    if a in order and b in order and a != b and b not in below[a]:
        errors.append(f"link: {m.group(1)} -> {m.group(2)} ({a} may not use {b})")

def owner_of(header):
    for name, lib in owned:
        if header == name or (name.endswith("/") and header.startswith(name)):
            return lib
    return None

# Includes of another folder's headers, and of headers another library owns.
folders = {p.name for p in src.iterdir() if p.is_dir()}
include = re.compile(r'^\s*#\s*include\s*[<"](([a-z_]+)/[^>"]+)[>"]')
any_include = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]')
for path in sorted(src.rglob("*")):
    if path.suffix not in (".h", ".cpp", ".hpp") or not path.is_file():
        continue
    lib = library_of_file(path)
    for number, text in enumerate(path.read_text(errors="replace").splitlines(), 1):
        m = any_include.match(text)
        owner = owner_of(m.group(1)) if m else None
        if owner and lib != owner:
            where = f"{path.relative_to(src.parent)}:{number}"
            errors.append(f"include: {where}: {m.group(1)} (only {owner} may include it)")
        m = include.match(text)
        if not m or m.group(2) not in folders:
            continue
        target = src / m.group(1)
        used = library_of_file(target)
        if lib in order and used != lib and used not in below[lib]:
            errors.append(f"include: {path.relative_to(src.parent)}:{number}: {m.group(1)} ({lib} may not use {used})")

if errors:
    print("layers: the library graph breaks the table in scripts/check-layers.sh:")
    print("\n".join("  " + e for e in errors))
    sys.exit(1)
print(f"layers: {len(rows)} libraries, links and includes as the table allows")
