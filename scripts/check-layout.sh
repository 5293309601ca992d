#!/usr/bin/env bash
# Fails when a source includes a layer above its own. Layers, bottom up: util (the foundations);
# operation (the values proxies execute); data (the data model and the graph model) and
# description (the description reader and the configuration records); processor; these make the
# core library. Then drivers, devices, system (the proxy base in system/proxy, the proxies by
# device family, the acquisitions) and the GUI. In particular: nothing under src/components
# includes src/gui, util includes only util, and no devices header includes the proxy layer.
# Includes are resolved as the compiler resolves them: the including file's folder, then src/,
# src/components and the driver families' folder.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

# target: the file an include names, or nothing when it names no file of the tree (a library
# header). Set in a variable rather than printed: a subshell per include would make the check slow.
resolve() {
  local dir="$1" text="$2" base candidate
  target=
  for base in "$dir" src src/components src/drivers/families; do
    candidate="$base/$text"
    if [ -f "$candidate" ]; then
      case "$candidate" in
        *../* | ./* | */./*) candidate="$(realpath -m --relative-to=. "$candidate")" ;;
      esac
      target="$candidate"
      return
    fi
  done
}

why() { reason="$1"; }

# reason: why the file may not include the target, or nothing when it may.
forbidden() {
  local file="$1" target="$2"
  reason=

  case "$file" in
    src/components/*)
      case "$target" in
        src/gui/* | tests/*) why "the components never include the GUI or the tests"; return ;;
      esac ;;
  esac
  case "$file" in
    src/components/util/*)
      case "$target" in
        src/components/util/*) ;;
        *) why "util holds the foundations and includes nothing above it" ;;
      esac ;;
    src/components/operation/*)
      case "$target" in
        src/components/util/* | src/components/operation/*) ;;
        *) why "the operation values include only util" ;;
      esac ;;
    src/components/description/*)
      case "$target" in
        src/components/util/* | src/components/operation/* | src/components/description/*) ;;
        *) why "the description reader and records include only util and the operation values" ;;
      esac ;;
    src/components/data/*)
      case "$target" in
        src/components/util/* | src/components/operation/* | src/components/data/*) ;;
        # The graph model computes its curves with the processor's spectrum functions, in its
        # sources only: no data header includes a processor header.
        src/components/processor/*) [[ "$file" == *.cpp ]] || why "a data header includes no processor header" ;;
        *) why "the data layer includes only util and the operation values" ;;
      esac ;;
    src/components/processor/*)
      case "$target" in
        src/components/util/* | src/components/operation/* | src/components/data/* | src/components/description/*) ;;
        src/components/processor/*) ;;
        *) why "the processors include only the core library" ;;
      esac ;;
    src/components/devices/*)
      case "$target" in
        src/components/system/*)
          if [[ "$file" == *.h ]]; then why "a devices header includes nothing of the proxy layer"
          else why "the devices include nothing of the proxy layer"; fi ;;
      esac ;;
    src/components/system/proxy/*)
      case "$target" in
        src/components/system/proxy/*) ;;
        src/components/system/*) why "the proxy base includes no proxy family and no acquisition" ;;
      esac ;;
    src/components/system/camera/* | src/components/system/filter/* | src/components/system/stage/* | \
    src/components/system/spectroscopy/* | src/components/system/illumination/*)
      case "$target" in
        src/components/system/acquisition/* | src/components/system/imager/*)
          why "a proxy includes no acquisition" ;;
      esac ;;
    src/drivers/*)
      case "$target" in
        src/drivers/*) ;;
        *) why "the drivers are standard C++ over nothing of ours" ;;
      esac ;;
  esac
}

status=0
# One pass over every source: "file<TAB>included text" per quoted include.
while IFS=$'\t' read -r file text; do
  resolve "${file%/*}" "$text"
  [ -n "$target" ] || continue
  forbidden "$file" "$target"
  if [ -n "$reason" ]; then
    echo "$file includes $target: $reason" >&2
    status=1
  fi
done < <(find src/components src/drivers -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.hpp' -o -name '*.inl' \) \
           -exec awk 'match($0, /^[ \t]*#[ \t]*include[ \t]*"[^"]*"/) {
                        text = substr($0, RSTART, RLENGTH); sub(/^[^"]*"/, "", text); sub(/"$/, "", text)
                        print FILENAME "\t" text }' {} +)
if [ "$status" -ne 0 ]; then
  echo "Layer rules broken (see the README's \"Source layout\"): move the file to the layer that uses it, or" >&2
  echo "reach the higher layer through an interface it registers." >&2
fi
exit $status
