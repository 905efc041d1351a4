# Sourced by format.sh and check-format.sh: `tool` (the pinned clang-format-19) and `files`, the C++
# files tracked by git under src/ tests/ bench/ fuzz/, narrowed by the caller's arguments if any
# (git paths relative to where the caller stands). `name` prefixes the messages.
caller=$PWD
cd "$(dirname "${BASH_SOURCE[0]}")/.."
tool=clang-format-19
if ! command -v "$tool" >/dev/null 2>&1; then
  echo "$name : $tool introuvable ; l'installer avec scripts/install-deps.sh (paquet Debian $tool)" >&2
  exit 2
fi
if [ $# -gt 0 ]; then paths=("$@"); from=$caller; else paths=(src tests bench fuzz); from=.; fi
files=()
while IFS= read -r -d '' f; do
  [ -f "$f" ] && files+=("$f")
done < <(git -C "$from" ls-files -z --full-name -- "${paths[@]}" | grep -zE '^(src|tests|bench|fuzz)/.*\.(cpp|hpp)$' || true)
