# Shared by the window tests: starts a virtual display (and, with
# TB_PRIVATE_BUS=1, re-runs the calling script on a private session bus), starts the program
# with a fresh home and data folder, waits for conditions, and ends it.
# Usage in a test: source harness.sh "$0" "$@"; start_app; wait_for ...
set -uo pipefail
script=$1
exe=$2
if [ "${TB_PRIVATE_BUS:-}" = 1 ] && [ -z "${TB_ON_PRIVATE_BUS:-}" ]; then
  command -v dbus-run-session >/dev/null || { echo "dbus-run-session is missing (scripts/deps installs it)"; exit 1; }
  TB_ON_PRIVATE_BUS=1 exec dbus-run-session -- bash "$script" "$exe"
fi
[ "${TB_PRIVATE_BUS:-}" = 1 ] || unset DBUS_SESSION_BUS_ADDRESS
command -v Xvfb >/dev/null || { echo "Xvfb is missing (scripts/deps installs it)"; exit 1; }

work=$(mktemp -d)
pid=""
xvfb=""
stop() { # ends one process this script started
  if [ -n "$1" ] && kill -0 "$1" 2>/dev/null; then
    kill "$1" 2>/dev/null
    wait "$1" 2>/dev/null
  fi
}
cleanup() {
  stop "$pid"
  stop "$xvfb"
  rm -rf "$work"
}
trap cleanup EXIT

# Our own X server on a display number it picks itself, so that tests
# running side by side never race for one.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 1 100); do
  grep -q '^[0-9]' "$work/display" 2>/dev/null && break
  sleep 0.1
done
grep -q '^[0-9]' "$work/display" || { echo "FAIL: Xvfb did not start:"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
mkdir -p "$work/home"
app_env=(HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_CACHE_HOME="$work/home/cache"
  XDG_CONFIG_HOME="$work/home/config" TARNOBOOKS_DATA_DIR="$work/data" TARNOBOOKS_TRACE_IPC=1
  ASAN_OPTIONS=detect_leaks=0)

# Starts the program in the background; its output goes to $work/log.
start_app() {
  env "${app_env[@]}" "$exe" "$@" >"$work/log" 2>&1 &
  pid=$!
}

# wait_for SECONDS DESCRIPTION COMMAND...: polls COMMAND until it succeeds.
# SECONDS is what a quiet machine needs; a sanitizer build on a busy 2-core
# machine may take several times as long, so the budget is scaled
# (TB_WAIT_SCALE, 3 by default): waiting longer costs nothing when it passes.
wait_for() {
  local seconds=$(($1 * ${TB_WAIT_SCALE:-3})) what=$2
  shift 2
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    if ! kill -0 "$pid" 2>/dev/null; then
      echo "FAIL: the program ended before $what; its output:"; cat "$work/log"; exit 1
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "FAIL: no $what within ${seconds}s; program output:"; cat "$work/log"; exit 1
    fi
    sleep 0.2
  done
  echo "ok   $what"
}

main_window_shown() { xdotool search --onlyvisible --name '^Tarno Books$'; }
