#!/usr/bin/env bash
# Runs one test shard of the sanitizer build. LeakSanitizer's own tracer can crash at the end
# of the process ("Tracer caught signal 11", then "LeakSanitizer has encountered a fatal
# error") after every case passed; the leak check then never ran. The shard runs once more in
# that case only, so that its leak check does run. A failed case or a leak found fails the
# shard as always.
out="$(mktemp)"
trap 'rm -f "$out"' EXIT
"$@" > "$out" 2>&1
rc=$?
cat "$out"
if [ "$rc" -ne 0 ] && grep -q "LeakSanitizer has encountered a fatal error" "$out" \
   && ! grep -q "\[  FAILED  \]" "$out" && ! grep -q "detected memory leaks" "$out"; then
  echo "LeakSanitizer's tracer failed at the end of the shard: running it again" >&2
  "$@"
  exit $?
fi
exit "$rc"
