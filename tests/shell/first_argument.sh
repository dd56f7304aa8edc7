#!/usr/bin/env bash
# Only the first argument, byte for byte "--tarno-voice-worker", ends the
# program at once with status 2 and no output. Any other form starts the
# application, which without a display stops at building its shell (101).
set -uo pipefail
exe=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TARNOBOOKS_DATA_DIR="$work/data" HOME="$work/home" ASAN_OPTIONS=detect_leaks=0
mkdir -p "$HOME"

failures=0
check() { # name expected-status expected-stderr-start args...
  local name=$1 want=$2 err_start=$3
  shift 3
  env -u DISPLAY -u WAYLAND_DISPLAY "$exe" "$@" >"$work/out" 2>"$work/err"
  local got=$?
  if [ "$got" -ne "$want" ]; then
    echo "FAIL $name: status $got, expected $want; stderr: $(head -c 300 "$work/err")"
    failures=$((failures + 1))
  elif [ -z "$err_start" ] && [ -s "$work/out" -o -s "$work/err" ]; then
    echo "FAIL $name: expected no output, found: $(head -c 300 "$work/out" "$work/err")"
    failures=$((failures + 1))
  elif [ -n "$err_start" ] && ! grep -q "^$err_start" "$work/err"; then
    echo "FAIL $name: expected stderr to start with '$err_start', found: $(head -c 300 "$work/err")"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}

check "voice-worker flag first" 2 "" --tarno-voice-worker
check "voice-worker flag with more arguments" 2 "" --tarno-voice-worker book.epub
check "flag second starts normally" 101 "error while building Tarno Books" book.epub --tarno-voice-worker
check "flag with extra characters starts normally" 101 "error while building Tarno Books" --tarno-voice-worker=1
check "flag upper-case starts normally" 101 "error while building Tarno Books" --TARNO-VOICE-WORKER
check "no arguments starts normally" 101 "error while building Tarno Books"

[ "$failures" -eq 0 ] || exit 1
