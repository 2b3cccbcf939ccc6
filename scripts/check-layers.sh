#!/usr/bin/env bash
# Fails when a source file includes a header of a higher layer, when the
# engine includes Qt, when the window (app/ui, app/shell) includes the
# script host (models/scripted), or when tests, benchmarks and fuzz targets
# include each other's files.
#
# Layers, lowest first (a file may include its own layer and lower ones):
#   core/base < core/numeric < core/text < core/spectrum < core/expr
#   < core/subspec < core/model < core/fit
#   < models/<family> < models/ (the registration above the families)
#   < app/document < app/figures < app/report < app/platform < app/ui
#   < app/shell
#   < testing/ < tests/, bench/, fuzz/ (each only itself and below)
# The engine (core, models, app/document, app/figures, app/report) never
# includes Qt. The window reaches the script models through models/ and
# core/base/evaluation_limits.h only.
set -euo pipefail
cd "$(dirname "$0")/.."

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  includes=$(git grep -n --untracked -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' \
    -- '*.h' '*.hpp' '*.cpp' '*.cc' ':!build*' || true)
else
  includes=$(grep -rn --include='*.h' --include='*.hpp' --include='*.cpp' --include='*.cc' \
    -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' core models app testing tests bench fuzz \
    2>/dev/null || true)
fi

awk '
function rank(p) {
  if (p ~ /^core\/base\//) return 0
  if (p ~ /^core\/numeric\//) return 1
  if (p ~ /^core\/text\//) return 2
  if (p ~ /^core\/spectrum\//) return 3
  if (p ~ /^core\/expr\//) return 4
  if (p ~ /^core\/subspec\//) return 5
  if (p ~ /^core\/model\//) return 6
  if (p ~ /^core\/fit\//) return 7
  if (p ~ /^models\/[^\/]+\//) return 8
  if (p ~ /^models\//) return 9
  if (p ~ /^app\/document\//) return 10
  if (p ~ /^app\/figures\//) return 11
  if (p ~ /^app\/report\//) return 12
  if (p ~ /^app\/platform\//) return 13
  if (p ~ /^app\/ui\//) return 14
  if (p ~ /^app\/shell\//) return 15
  if (p ~ /^testing\//) return 16
  if (p ~ /^(tests|bench|fuzz)\//) return 17
  return -1
}
function top(p) { sub(/\/.*/, "", p); return p }
{
  # path:line:text
  file = $0; sub(/:.*/, "", file)
  rest = substr($0, length(file) + 2)
  line = rest; sub(/:.*/, "", line)
  text = substr(rest, length(line) + 2)
  from = rank(file)
  if (from < 0) next
  if (match(text, /"[^"]+"/)) {
    inc = substr(text, RSTART + 1, RLENGTH - 2)
    to = rank(inc)
    if (to < 0) next
    if (to > from) {
      printf "%s:%s: includes \"%s\" from a higher layer\n", file, line, inc
      bad = 1
    } else if (to == 17 && top(inc) != top(file)) {
      printf "%s:%s: includes \"%s\" from %s/\n", file, line, inc, top(inc)
      bad = 1
    } else if ((from == 14 || from == 15) && inc ~ /^models\/scripted\//) {
      printf "%s:%s: the window includes the script host (\"%s\"); use models/script_models.h\n", file, line, inc
      bad = 1
    }
  } else if (from <= 12 && match(text, /<Q[A-Za-z]*[\/>]/)) {
    printf "%s:%s: the engine includes Qt (%s)\n", file, line, substr(text, RSTART, RLENGTH)
    bad = 1
  }
}
END { exit bad }
' <<<"$includes" || { echo "check-layers: an include crosses the layers (see above)" >&2; exit 1; }
