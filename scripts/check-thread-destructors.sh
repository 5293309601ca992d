#!/usr/bin/env bash
# Fails when a program or library given refers to __cxa_thread_atexit: the C++ runtime calls it
# for a thread_local object with a destructor, at the object's first use in each thread, and the
# C library ends the program when that registration finds no memory ("failed to register TLS
# destructor: out of memory"), which a thread that starts once the memory has run out meets.
# What a thread keeps for itself goes into a KThreadOwned slot (or plain data) instead.
set -euo pipefail
status=0
for file in "$@"; do
  if nm -D --undefined-only "$file" | grep -q '__cxa_thread_atexit'; then
    echo "$file registers a thread_local destructor (a thread_local object with a destructor)" >&2
    status=1
  fi
done
exit $status
