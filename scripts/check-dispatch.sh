#!/usr/bin/env bash
# Fails when a source file writes the run-time CPU dispatch attribute itself instead of
# through K_DISPATCH_AVX2 (src/components/util/KCpuDispatch.h). Only the macro turns the
# dispatch off in the sanitizer and fuzz builds: clang rejects it on templates, and its
# load-time resolvers run before the thread sanitizer's run-time is ready.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
header=src/components/util/KCpuDispatch.h
sources=('*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' '*.inl')
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  hits="$(git grep -n -I -e 'target_clones' -- "${sources[@]}" ":(exclude)$header" || true)"
else
  includes=()
  for pattern in "${sources[@]}"; do includes+=("--include=$pattern"); done
  hits="$(grep -rn -I "${includes[@]}" -e 'target_clones' src tests bench plugins 2>/dev/null \
    | grep -v "^$header:" || true)"
fi
if [ -n "$hits" ]; then
  echo "target_clones written outside $header; use K_DISPATCH_AVX2 instead:" >&2
  echo "$hits" >&2
  exit 1
fi
