#!/usr/bin/env bash
# Book files named on the command line of the first launch are imported like
# those a second launch hands over: with no library yet they wait in the
# data folder's "import-waiting.jsonl" (relative names taken from the
# launch's folder; options and missing files skipped).
source "$(dirname "$0")/harness.sh" "$0" "$@"

mkdir -p "$work/books"
: >"$work/books/first.epub"
cd "$work/books" || exit 1
start_app -x first.epub missing.epub
waiting="$work/data/import-waiting.jsonl"
wait_for 30 "the named book on the waiting list" grep -qx "{\"path\":\"$work/books/first.epub\"}" "$waiting"
if [ "$(wc -l <"$waiting")" -ne 1 ]; then echo "FAIL: expected one waiting path:"; cat "$waiting"; exit 1; fi
echo "ok   only the existing book file waits"
