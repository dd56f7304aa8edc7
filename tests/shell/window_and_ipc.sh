#!/usr/bin/env bash
# Starts the application on a virtual display with a fresh data folder, waits
# for its "Tarno Books" window, then for the main page's first command
# (get_app_info) to be answered successfully, and ends the program.
source "$(dirname "$0")/harness.sh" "$0" "$@"

start_app
wait_for 30 'window named "Tarno Books"' main_window_shown
wait_for 30 "answered get_app_info" grep -q '^ipc: main get_app_info ok$' "$work/log"
if [ ! -d "$work/data" ]; then echo "FAIL: the data folder was not created"; exit 1; fi
echo "ok   data folder created"
