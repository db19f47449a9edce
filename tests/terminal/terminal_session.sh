#!/usr/bin/env bash
# Drives the shell under a real pseudo-terminal (util-linux script): line
# editing, tab completion of a symbol, and Ctrl-C stopping a long loop and
# discarding a half-typed line.
#   terminal_session.sh <orvex binary>
set -u
shell_bin=$1
if ! command -v script > /dev/null; then
  echo "script(1) is not installed"
  exit 1
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/orvex-term.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Each step waits until the shell has printed what the step depends on.
{
  sleep 1
  printf '(get-cur\t)\r'
  sleep 0.5
  printf '(loop-for-count (?i 1 2000000000) (+ 1 1))\r'
  sleep 1
  printf '\003'
  sleep 0.5
  printf '(+ 40'
  sleep 0.3
  printf '\003'
  sleep 0.3
  printf '(+ 1 1)\r'
  sleep 0.5
  printf '(exit)\r'
  sleep 0.5
} | timeout 30 script -q -c "$shell_bin" /dev/null | tr -d '\r' > "$work/out"
status=0
expect() {
  if ! grep -q -F -- "$1" "$work/out"; then
    echo "missing from the session: $1"
    status=1
  fi
}
expect 'ORVEX (V6.10 07/01/98)'
# Tab completed get-cur to the registered command name.
expect 'rent-module'
expect 'MAIN'
# The interrupted loop returned to the prompt; the half-typed (+ 40 was
# dropped, so the next answer is 2, not 42.
if ! grep -q -x '2' "$work/out"; then echo 'missing the answer 2 after the interrupts'; status=1; fi
if grep -q -F '42' "$work/out"; then
  echo "the interrupted line was not discarded"
  status=1
fi
if [ "$status" -ne 0 ]; then
  cat -A "$work/out"
fi
exit $status
