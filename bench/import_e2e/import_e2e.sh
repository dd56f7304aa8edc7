#!/usr/bin/env bash
# import_e2e.sh BUILD_DIR [BOOKS] [LIBRARY_BOOKS]
#
# The import command end to end, as the window calls it: tbcall opens the
# default library of a fresh data folder, calls library_import on a folder of
# BOOKS generated books (default 2,000; nine EPUBs to one CBZ, all with
# covers) and waits for the "library-import" event saying the job finished.
# With LIBRARY_BOOKS (default 0) the library already holds that many
# generated books (bench/make_library). Prints books per second: the time of
# that run minus the time of a run that only opens the same library.
# TB_BENCH_DIR keeps the generated books and libraries between runs;
# TB_BENCH_LIBRARY names a ready library folder to copy instead of generating
# one (the original is never written). The load average is printed too: the
# machine may be shared.
# Run it under `taskset -c ...` to choose the cores.
set -euo pipefail
build=$(cd "$1" && pwd)
books=${2:-2000}
library_books=${3:-0}
here=$(cd "$(dirname "$0")" && pwd)
tbcall=$build/tools/tbcall/tbcall
make_library=$build/bench/make_library/make_library
[ -x "$tbcall" ] || { echo "no $tbcall: build the tbcall target" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tb-import-e2e-XXXXXX")
trap 'rm -rf "$work"' EXIT
keep=${TB_BENCH_DIR:-$work/keep}
mkdir -p "$keep"

sources=$keep/import-books-$books
if [ ! -f "$sources/.done" ]; then
  rm -rf "$sources" && mkdir -p "$sources"
  python3 "$here/make_books.py" "$sources" "$books"
  touch "$sources/.done"
fi

mkdir -p "$work/data" "$work/home"
if [ -n "${TB_BENCH_LIBRARY:-}" ]; then
  [ -f "$TB_BENCH_LIBRARY/.tarnobooks/library.sqlite" ] || { echo "no library in $TB_BENCH_LIBRARY" >&2; exit 2; }
  cp -a "$TB_BENCH_LIBRARY" "$work/data/TarnoBooks"
elif [ "$library_books" -gt 0 ]; then
  [ -x "$make_library" ] || { echo "no $make_library: build the make_library target" >&2; exit 2; }
  made=$keep/library-$library_books
  if [ ! -f "$made/.done" ]; then
    rm -rf "$made"
    "$make_library" "$made" "$library_books" >&2
    touch "$made/.done"
  fi
  cp -a "$made" "$work/data/TarnoBooks"
  rm -f "$work/data/TarnoBooks/.done"
fi

names='{"names":{"unknownAuthor":"Unknown","untitled":"Untitled"}}'
printf 'library_open_default %s\n' "$names" >"$work/open"
printf 'library_open_default %s\nlibrary_import {"paths":["%s"]}\n@wait library-import {"state":"finished"} 600\n' \
  "$names" "$sources" >"$work/import"

run() { # SCRIPT -> seconds on stdout
  local start end
  start=$(date +%s.%N)
  HOME="$work/home" "$tbcall" --data-dir "$work/data" --script "$1" >"$work/out" 2>"$work/err" ||
    { echo "tbcall failed:" >&2; cat "$work/out" >&2; tail -n 5 "$work/err" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

open_s=$(run "$work/open")
total_s=$(run "$work/import")
python3 - "$work/out" "$books" "$library_books" "$open_s" "$total_s" <<'PY'
import json, sys
out, books, library_books, open_s, total_s = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5])
event = json.loads(open(out).read().splitlines()[2])["event"]
if event.get("imported") != books or event.get("failed"):
    sys.exit(f"expected {books} imported and none failed, the job reported {event}")
seconds = total_s - open_s
print(f"import of {books} books into a library of {library_books}: {seconds:.2f} s, {books / seconds:.0f} books/s "
      f"(open alone {open_s:.2f} s)")
PY
echo "load: $(cut -d" " -f1-3 /proc/loadavg)"
