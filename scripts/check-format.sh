#!/bin/sh
# Checks that the C++ lines a change adds or edits follow .clang-format; the
# lines around them stay as they are. The change is everything since the
# merge base with main (origin/main in a clone, main in a worktree), or, on
# main itself, the last commit. Uncommitted edits count too. Without such a
# base (a clone with a single commit, a shallow clone that does not reach
# it) the check is skipped with a line saying so.
#
# Usage: scripts/check-format.sh [base commit]
# To fix what it reports: git diff -U0 BASE -- '*.cpp' '*.h' | clang-format-diff -p1 -i
set -eu
cd "$(dirname "$0")/.."

say() { echo "check-format: $*"; }

if ! git rev-parse -q --verify HEAD >/dev/null 2>&1; then
  say "not a git checkout, skipped"
  exit 0
fi

base=${1:-}
if [ -z "$base" ]; then
  for main in origin/main main; do
    if git rev-parse -q --verify "$main^{commit}" >/dev/null 2>&1; then
      base=$(git merge-base HEAD "$main" 2>/dev/null || true)
      break
    fi
  done
  # On main (or behind it) the merge base is HEAD itself: check the last commit.
  if [ -z "$base" ] || [ "$base" = "$(git rev-parse HEAD)" ]; then
    base=$(git rev-parse -q --verify 'HEAD~1^{commit}' 2>/dev/null || true)
  fi
fi
if [ -z "$base" ]; then
  say "no base commit in this clone's history, skipped"
  exit 0
fi

formatter=$(command -v clang-format-diff || command -v clang-format-diff-14 || true)
if [ -z "$formatter" ] || ! command -v clang-format >/dev/null 2>&1; then
  say "clang-format and clang-format-diff are needed (scripts/install-deps.sh installs them)"
  exit 1
fi

changes=$(git diff -U0 --no-color --no-ext-diff --diff-filter=ACMR "$base" -- '*.cpp' '*.h')
if [ -z "$changes" ]; then
  say "no C++ lines changed since $(git rev-parse --short "$base")"
  exit 0
fi
wrong=$(printf '%s\n' "$changes" | "$formatter" -p1 -binary clang-format)
if [ -n "$wrong" ]; then
  printf '%s\n' "$wrong"
  say "the changed lines above do not follow .clang-format (base $(git rev-parse --short "$base"))"
  exit 1
fi
say "changed lines since $(git rev-parse --short "$base") follow .clang-format"
