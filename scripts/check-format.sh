#!/usr/bin/env bash
# Checks that the C++ files tracked by git under src/ tests/ bench/ fuzz/ follow .clang-format, with the
# pinned clang-format-19. Arguments, if any, are git paths that narrow the set (e.g. src/radio).
# Fix with scripts/format.sh.
set -euo pipefail
name=check-format
source "$(dirname "$0")/cpp-files.sh"
if [ ${#files[@]} -eq 0 ]; then
  echo "check-format : aucun fichier C++ suivi par git à vérifier"
  exit 0
fi

# Each batch reports one line per differing file (its first difference) in a single write, so
# parallel batches never mix their output; a failure that is no difference is kept whole.
# shellcheck disable=SC2016  # the batch script expands in its own bash
check_batch='out=$("$0" --dry-run --Werror --ferror-limit=1 "$@" 2>&1) && exit 0
diffs=$(grep -E "^[^ ]+:[0-9]+:[0-9]+: error: code should be clang-formatted" <<<"$out" | cut -d: -f1,2 | sort -t: -k1,1 -u)
if [ -n "$diffs" ]; then echo "$diffs" | sed "s/^/diff /"; else echo "fail ${out%%$'"'"'\n'"'"'*}"; fi'
report=$(printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 16 bash -c "$check_batch" "$tool" | sort)
if [ -z "$report" ]; then
  echo "check-format : ${#files[@]} fichier(s) conformes à .clang-format ($tool)"
  exit 0
fi
if grep -q '^fail ' <<<"$report"; then
  echo "check-format : $tool n'a pas pu vérifier :" >&2
  grep '^fail ' <<<"$report" | cut -c6- >&2
  exit 2
fi
mapfile -t spots < <(cut -c6- <<<"$report")
echo "check-format : ${#spots[@]} fichier(s) sur ${#files[@]} ne suivent pas .clang-format (première différence) :"
printf '  %s\n' "${spots[@]}"
echo "Pour corriger : scripts/format.sh (tout), ou scripts/format.sh FICHIER… ; relire avec git diff puis committer."
echo "Voir l'écart d'un fichier : $tool FICHIER | diff FICHIER -"
exit 1
