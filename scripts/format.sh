#!/usr/bin/env bash
# Reformats in place, with the pinned clang-format-19 and .clang-format, the C++ files tracked by git
# under src/ tests/ bench/ fuzz/. Arguments, if any, are git paths that narrow the set (e.g. src/radio).
set -euo pipefail
name=format
source "$(dirname "$0")/cpp-files.sh"
if [ ${#files[@]} -eq 0 ]; then
  echo "format : aucun fichier C++ suivi par git à remettre en forme"
  exit 0
fi
printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 16 "$tool" -i
echo "format : ${#files[@]} fichier(s) passés à $tool ; voir git diff"
