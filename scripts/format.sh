#!/usr/bin/env bash
# Reformats in place, with the pinned clang-format-19 and .clang-format, the C++ files tracked by git
# under src/ tests/ bench/ fuzz/. Arguments, if any, are git paths that narrow the set (e.g. src/radio).
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."
tool=clang-format-19
if ! command -v "$tool" >/dev/null 2>&1; then
  echo "format : $tool introuvable ; l'installer avec scripts/install-deps.sh (paquet Debian $tool)" >&2
  exit 2
fi

# Paths given are the caller's, relative to where it stands; the list is relative to the repository.
if [ $# -gt 0 ]; then paths=("$@"); from=$caller; else paths=(src tests bench fuzz); from=.; fi
files=()
while IFS= read -r -d '' f; do
  [ -f "$f" ] && files+=("$f")
done < <(git -C "$from" ls-files -z --full-name -- "${paths[@]}" | grep -zE '^(src|tests|bench|fuzz)/.*\.(cpp|hpp)$' || true)
if [ ${#files[@]} -eq 0 ]; then
  echo "format : aucun fichier C++ suivi par git à remettre en forme"
  exit 0
fi
printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 16 "$tool" -i
echo "format : ${#files[@]} fichier(s) passés à $tool ; voir git diff"
