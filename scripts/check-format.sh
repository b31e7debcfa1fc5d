#!/usr/bin/env bash
# Fails when a tracked C++ file differs from the project's .clang-format and lists those
# files; `clang-format -i --style=file <file>` fixes one.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
else
  # An unpacked archive without git: every C++ file outside build trees and node_modules.
  mapfile -d '' files < <(find . \( -path ./build -o -path './build-*' -o -name node_modules -o -name .git \) \
    -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -printf '%P\0' | sort -z)
fi

# clang-format names each differing file in "<file>:<line>:<col>: error: code should be clang-formatted".
status=0
output=$(printf '%s\0' "${files[@]}" | xargs -0 -P2 -n 40 clang-format --style=file --dry-run --Werror 2>&1) ||
  status=$?
unformatted=$(sed -n 's/^\(.*\):[0-9]*:[0-9]*: error: code should be clang-formatted.*/\1/p' <<<"$output" | sort -u)

if [ -n "$unformatted" ]; then
  echo "clang-format: these files differ from .clang-format (fix: clang-format -i --style=file <file>):" >&2
  sed 's/^/  /' <<<"$unformatted" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  echo "$output" >&2
  echo "clang-format failed (status $status)" >&2
  exit 1
fi
echo "clang-format: ${#files[@]} files clean"
