#!/usr/bin/env bash
# Checks the floors of docs/ARCHITECTURE.md: every #include of src/ stays in its folder or goes to a
# strictly lower floor. Given a configured build folder, also checks the graph of the CMake targets.
# Usage: scripts/check-layers.sh [BUILD_DIR]     (exit 0: respected, 1: violations, 2: cannot check)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

dot=
if [ $# -gt 1 ]; then
  echo "usage : scripts/check-layers.sh [DOSSIER_DE_BUILD]" >&2
  exit 2
fi
if [ $# -eq 1 ]; then
  build=$1
  if [ ! -f "$build/CMakeCache.txt" ]; then
    echo "check-layers : « $build » n'est pas un dossier de build configuré (pas de CMakeCache.txt) ;" \
      "lancer d'abord cmake -S . -B $build" >&2
    exit 2
  fi
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  if ! cmake --graphviz="$tmp/targets.dot" "$build" >"$tmp/cmake.log" 2>&1; then
    echo "check-layers : cmake --graphviz a échoué sur « $build » :" >&2
    tail -20 "$tmp/cmake.log" >&2
    exit 2
  fi
  dot=$tmp/targets.dot
fi

python3 - "$root" "$dot" <<'PY'
import os, re, sys
from collections import deque

root, dot = sys.argv[1], sys.argv[2]
doc = "docs/ARCHITECTURE.md"

def fail_setup(text):
    print(f"check-layers : {text}", file=sys.stderr)
    sys.exit(2)

# --- The floors, from the ```floors block of the architecture document.
try:
    with open(os.path.join(root, doc), encoding="utf-8") as f:
        lines = f.read().splitlines()
except OSError as e:
    fail_setup(f"impossible de lire {doc} : {e.strerror}")
floor_of, in_block, found = {}, False, False
for number, line in enumerate(lines, 1):
    stripped = line.strip()
    if not in_block:
        if re.fullmatch(r"```\s*floors", stripped):
            in_block = found = True
        continue
    if stripped.startswith("```"):
        break
    if not stripped:
        continue
    m = re.fullmatch(r"floor\s+(\d+)\s*:\s*(.*)", stripped)
    if not m:
        fail_setup(f"{doc}:{number} : ligne d'étage illisible « {stripped} » (attendu : floor N: a, b, c)")
    for folder in filter(None, (s.strip() for s in m.group(2).split(","))):
        if folder in floor_of:
            fail_setup(f"{doc}:{number} : le dossier {folder} est déjà à l'étage {floor_of[folder]}")
        floor_of[folder] = int(m.group(1))
if not found or not floor_of:
    fail_setup(f"aucun bloc ```floors dans {doc}")

# --- Includes of src/.
include_re = re.compile(r'^\s*#\s*include\s*(?:"([^"]+)"|<([^>]+)>)')
sources = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".hxx", ".inl", ".ipp")
src = os.path.join(root, "src")
up, same, unknown_include = [], [], []
unknown_folders = set()
files = includes = 0
for dirpath, dirnames, filenames in os.walk(src):
    dirnames.sort()
    rel_dir = os.path.relpath(dirpath, src)
    if rel_dir == ".":
        for d in dirnames:
            if d not in floor_of:
                unknown_folders.add(d)
    for name in sorted(filenames):
        if not name.endswith(sources):
            continue
        path = os.path.join(dirpath, name)
        rel = os.path.relpath(path, root)
        here = rel_dir.split(os.sep)[0] if rel_dir != "." else None
        files += 1
        with open(path, encoding="utf-8", errors="replace") as f:
            text = f.read().splitlines()
        for number, line in enumerate(text, 1):
            m = include_re.match(line)
            if not m:
                continue
            quoted, target = m.group(1) is not None, m.group(1) or m.group(2)
            if quoted and target.startswith(("./", "../")):
                resolved = os.path.relpath(os.path.normpath(os.path.join(dirpath, target)), src)
                if resolved.startswith(".."):
                    continue  # outside src/
                parts = resolved.split(os.sep)
            else:
                parts = target.split("/")
            if len(parts) < 2:
                continue  # beside the including file, or a library header
            folder = parts[0]
            if not quoted and folder not in floor_of:
                continue  # <fmt/format.h> and the like
            includes += 1
            where = f"{rel}:{number}"
            if here is None or here in unknown_folders or folder == here:
                continue
            if folder not in floor_of:
                unknown_include.append(f"  {where} : \"{target}\" — {folder} n'est sur aucun étage")
            elif floor_of[folder] > floor_of[here]:
                up.append(f"  {where} : {here} (étage {floor_of[here]}) inclut \"{target}\""
                          f" ({folder}, étage {floor_of[folder]})")
            elif floor_of[folder] == floor_of[here]:
                same.append(f"  {where} : {here} inclut \"{target}\" ({folder}, même étage {floor_of[here]})")

problems = 0
def section(title, rule, entries):
    global problems
    if not entries:
        return
    problems += len(entries)
    print(f"{title} ({len(entries)}) — {rule}")
    for e in entries:
        print(e)

section("Inclusions vers le haut", "un dossier n'inclut que ses propres en-têtes et ceux des étages"
        " strictement inférieurs", up)
section("Inclusions au même étage", "deux dossiers d'un même étage ne s'incluent jamais ;"
        " ce qu'ils partagent descend d'un étage ou se passe en paramètre", same)
section("Dossiers inconnus", f"tout dossier de src/ a un étage dans {doc}",
        [f"  src/{d}/ : dossier sans étage" for d in sorted(unknown_folders)] + unknown_include)

# --- The graph of the CMake targets.
if dot:
    label, edges = {}, {}
    node_re = re.compile(r'^\s*"(node\d+)"\s*\[\s*label\s*=\s*"([^"]*)"')
    edge_re = re.compile(r'^\s*"(node\d+)"\s*->\s*"(node\d+)"')
    with open(dot, encoding="utf-8") as f:
        for line in f:
            m = edge_re.match(line)
            if m:
                edges.setdefault(m.group(1), set()).add(m.group(2))
                continue
            m = node_re.match(line)
            if m:
                label[m.group(1)] = m.group(2)
    graph = {}
    for a, bs in edges.items():
        graph.setdefault(label.get(a, a), set()).update(label.get(b, b) for b in bs)
    for name in label.values():
        graph.setdefault(name, set())

    def path_to(start, goals, allowed=None):
        """Shortest link path from start to one of goals (through allowed nodes only), or None."""
        before = {start: None}
        queue = deque([start])
        while queue:
            node = queue.popleft()
            if node in goals:
                chain = [node]
                while before[chain[-1]] is not None:
                    chain.append(before[chain[-1]])
                return list(reversed(chain))
            for nxt in sorted(graph[node]):
                if nxt not in before and (allowed is None or nxt in allowed):
                    before[nxt] = node
                    queue.append(nxt)
        return None

    # Cycles: strongly connected components (iterative Tarjan) holding a quelmar_* target.
    index, low, on_stack, stack, components, counter = {}, {}, set(), [], [], [0]
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = counter[0]; counter[0] += 1
        stack.append(start); on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter[0]; counter[0] += 1
                    stack.append(child); on_stack.add(child)
                    work.append((child, iter(sorted(graph[child]))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop(); on_stack.discard(member); component.append(member)
                    if member == node:
                        break
                if len(component) > 1 or node in graph[node]:
                    components.append(sorted(component))
    cycles = []
    for component in components:
        if not any(n.startswith("quelmar_") for n in component):
            continue
        first = next(n for n in component if n.startswith("quelmar_"))
        members = set(component)
        loops = [path_to(nxt, {first}, members) for nxt in sorted(graph[first] & members)]
        loop = [first] + min((l for l in loops if l), key=len)
        cycles.append(f"  {' → '.join(loop)}  (cibles du cycle : {', '.join(component)})")
    section("Cycles entre cibles", "le graphe des cibles quelmar_* n'a pas de cycle", cycles)

    imgui = {"imgui_core", "imgui_backends", "PkgConfig::IMGUI"}
    gui_links = []
    for name in sorted(graph):
        m = re.fullmatch(r"quelmar_(.+)_ui", name)
        logic = f"quelmar_{m.group(1)}" if m else None
        if logic in graph:
            chain = path_to(logic, imgui)
            if chain:
                gui_links.append(f"  {logic} (jumelle de {name}) : {' → '.join(chain)}")
    section("Logique liée à ImGui", "la cible logique d'un dossier qui a une cible _ui ne lie jamais ImGui"
            " ; ses panneaux vont dans la cible _ui", gui_links)

    library_links = []
    for name in ("quelmar_modem", "quelmar_weather"):
        if name in graph:
            chain = path_to(name, {"quelmar_library"})
            if chain:
                library_links.append(f"  {name} : {' → '.join(chain)}")
    section("Signal lié à la bibliothèque", "quelmar_modem et quelmar_weather ne lient pas quelmar_library,"
            " ni directement ni par une autre cible ; les images passent par image", library_links)

if problems:
    print(f"check-layers : {problems} infraction(s) aux règles de {doc}.")
    sys.exit(1)
checked = "inclusions et graphe des cibles" if dot else "inclusions (graphe des cibles non vérifié : donner un dossier de build)"
print(f"check-layers : étages respectés — {checked} ; {includes} inclusion(s) de dossier dans {files} fichier(s).")
PY
