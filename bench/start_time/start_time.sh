#!/usr/bin/env bash
# Times start-up to the first window of books: starts the application on a
# virtual display with a fresh data folder whose settings name LIBRARY, and
# measures from the start of the process until the main window's first
# books_window answer went back to the page (the IPC trace line). A first,
# uncounted run fills the caches of the data and home folders the way any
# earlier start has for a user; then RUNS starts are timed with the same
# folders, and each figure and the median are printed. The target is 1 s with a
# 100,000-book library (bench/make_library LIBRARY 100000) on an optimised build.
# Usage: bench/start_time/start_time.sh TARNOBOOKS LIBRARY [RUNS]
set -uo pipefail
exe=${1:?program} library=${2:?library folder} runs=${3:-5}
[ -f "$library/.tarnobooks/library.sqlite" ] || { echo "no library in $library"; exit 2; }
command -v Xvfb >/dev/null || { echo "Xvfb is missing (scripts/deps installs it)"; exit 2; }
work=$(mktemp -d)
xvfb=""
cleanup() { [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 1 100); do grep -q '^[0-9]' "$work/display" 2>/dev/null && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
unset DBUS_SESSION_BUS_ADDRESS

one_run() {
  local run=$1 dir="$work/run"
  mkdir -p "$dir/home" "$dir/data"
  python3 -c 'import json,sys; json.dump({"version": 1, "libraryPath": sys.argv[1]}, open(sys.argv[2], "w"))' \
    "$(cd "$library" && pwd)" "$dir/data/settings.json"
  local started loaded pid
  started=$(date +%s%N)
  env HOME="$dir/home" XDG_DATA_HOME="$dir/home/data" XDG_CACHE_HOME="$dir/home/cache" \
    XDG_CONFIG_HOME="$dir/home/config" TARNOBOOKS_DATA_DIR="$dir/data" TARNOBOOKS_TRACE_IPC=1 \
    "$exe" >"$dir/log" 2>&1 &
  pid=$!
  for _ in $(seq 1 600); do
    grep -q '^ipc: main books_window ok$' "$dir/log" && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  loaded=$(date +%s%N)
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  if ! grep -q '^ipc: main books_window ok$' "$dir/log"; then
    echo "run $run: no window of books; program output:" >&2
    tail -n 20 "$dir/log" >&2
    return 1
  fi
  echo $(((loaded - started) / 1000000))
}

one_run warm-up >/dev/null || exit 1
figures=()
for run in $(seq 1 "$runs"); do
  ms=$(one_run "$run") || exit 1
  echo "run $run: first window of books ${ms} ms after start"
  figures+=("$ms")
done
median=$(printf '%s\n' "${figures[@]}" | sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : int((a[NR/2]+a[NR/2+1])/2)}')
echo "median ${median} ms (target 1000 ms)"
