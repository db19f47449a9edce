#!/usr/bin/env bash
# Runs one transcript case through the real shell and compares its output
# byte for byte with the expected text.
#   run_case.sh <orvex binary> <case path without extension>
# The case is <case>.in (typed at the prompt), <case>.out (expected output)
# and an optional folder <case>.d whose files are copied into the fresh
# working folder the shell runs in.  Extra start-up options for the shell
# may be given in <case>.args (one line).
set -u
shell_bin=$1
case_path=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/orvex-case.XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ -d "$case_path.d" ]; then
  cp -R "$case_path.d/." "$work/"
fi
args=()
if [ -f "$case_path.args" ]; then
  read -r -a args < "$case_path.args"
fi
actual="$work/.actual-output"
( cd "$work" && timeout 60 "$shell_bin" "${args[@]}" < "$case_path.in" > "$actual" 2>&1 )
status=$?
if [ "$status" -ne 0 ] && [ ! -f "$case_path.status" ]; then
  echo "shell exited with status $status"
fi
if [ -f "$case_path.status" ]; then
  expected_status=$(cat "$case_path.status")
  if [ "$status" -ne "$expected_status" ]; then
    echo "expected exit status $expected_status, got $status"
    diff -u --label expected --label actual "$case_path.out" "$actual"
    exit 1
  fi
fi
if diff -u --label expected --label actual "$case_path.out" "$actual"; then
  if [ "$status" -ne 0 ] && [ ! -f "$case_path.status" ]; then
    exit 1
  fi
  exit 0
fi
exit 1
