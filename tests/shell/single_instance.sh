#!/usr/bin/env bash
# A second launch hands its arguments and folder to the running instance and
# ends; the first instance keeps its one main window.
export TB_PRIVATE_BUS=1
source "$(dirname "$0")/harness.sh" "$0" "$@"

start_app
wait_for 30 'window named "Tarno Books"' main_window_shown
mkdir -p "$work/books"
(cd "$work/books" && env "${app_env[@]}" timeout 30 "$exe" -x book.epub >"$work/second.log" 2>&1)
status=$?
if [ "$status" -ne 0 ]; then
  echo "FAIL: the second launch ended with $status, expected 0:"; cat "$work/second.log"; exit 1
fi
echo "ok   second launch ended"
wait_for 10 "hand-over in the first instance" grep -q "^launch: 3 arguments from $work/books\$" "$work/log"
count=$(xdotool search --name '^Tarno Books$' | wc -l)
if [ "$count" -ne 1 ]; then echo "FAIL: expected one main window, found $count"; exit 1; fi
echo "ok   one main window"
