#!/usr/bin/env bash
# Starts the application on a virtual display with a fresh data folder and
# measures the time from the start of the process until the main window's
# page has finished loading (the shell's "page: main loaded" trace line).
# Prints the figure; the target on the development machine is 1 s. Fails only
# when the page does not load at all, or the window is not shown after it.
source "$(dirname "$0")/harness.sh" "$0" "$@"

started=$(date +%s%N)
start_app
wait_for 60 "main page loaded" grep -q '^page: main loaded$' "$work/log"
loaded=$(date +%s%N)
elapsed_ms=$(((loaded - started) / 1000000))
echo "main page loaded ${elapsed_ms} ms after start (target 1000 ms)"
wait_for 10 'window named "Tarno Books"' main_window_shown
