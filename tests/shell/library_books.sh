#!/usr/bin/env bash
# The real application on a generated library: its main window lists the
# library's books, a book named on a second launch is imported into the open
# library and listed, and a screenshot of the window shows book covers (kept
# as library_books.png in the test's output folder, TB_SCREENS or /tmp).
# Usage: TB_MAKE_LIBRARY=make_library library_books.sh TARNOBOOKS
export TB_PRIVATE_BUS=1  # the second launch finds the first on the session bus
source "$(dirname "$0")/harness.sh" "$0" "$@"
make_library=${TB_MAKE_LIBRARY:?the make_library program}
here=$(cd "$(dirname "$0")" && pwd)

"$make_library" "$work/library" 300 >/dev/null || { echo "FAIL: make_library"; exit 1; }
mkdir -p "$work/data"
python3 -c 'import json,sys; json.dump({"version": 1, "libraryPath": sys.argv[1]}, open(sys.argv[2], "w"))' \
  "$work/library" "$work/data/settings.json"
python3 - "$work/in/Harbour Lights.epub" <<'PY'
import os, sys, zipfile
os.makedirs(os.path.dirname(sys.argv[1]), exist_ok=True)
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr(zipfile.ZipInfo('mimetype'), 'application/epub+zip')
    z.writestr('META-INF/container.xml', '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>')
    z.writestr('content.opf', '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">harbour-lights</dc:identifier><dc:title>Harbour Lights</dc:title><dc:creator>Ann Writer</dc:creator><dc:language>en</dc:language></metadata><manifest><item id="a" href="a.xhtml" media-type="application/xhtml+xml"/></manifest><spine><itemref idref="a"/></spine></package>')
    z.writestr('a.xhtml', '<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>a</title></head><body><p>Lights.</p></body></html>')
PY

windows_answered() { grep -c '^ipc: main books_window ok$' "$work/log"; }
start_app
wait_for 30 'window named "Tarno Books"' main_window_shown
wait_for 30 "the first window of books answered" grep -q '^ipc: main books_window ok$' "$work/log"
before=$(windows_answered)

# A second launch hands the file to the running program, which imports it.
env "${app_env[@]}" timeout 30 "$exe" "$work/in/Harbour Lights.epub" >"$work/second.log" 2>&1 ||
  { echo "FAIL: the second launch did not end well:"; cat "$work/second.log"; exit 1; }
library_holds_it() {
  python3 - "$work/library/.tarnobooks/library.sqlite" <<'PY'
import sqlite3, sys
db = sqlite3.connect(f"file:{sys.argv[1]}?mode=ro", uri=True)
sys.exit(0 if db.execute("SELECT count(*) FROM books WHERE title = 'Harbour Lights'").fetchone()[0] == 1 else 1)
PY
}
wait_for 60 "the handed-over book imported into the open library" library_holds_it
listed_again() { [ "$(windows_answered)" -gt "$before" ]; }
wait_for 30 "the window asked for its books again after the import" listed_again
sleep 2  # covers drawn

shots=${TB_SCREENS:-/tmp}
mkdir -p "$shots"
xwd -root -silent >"$work/screen.xwd" || { echo "FAIL: no screenshot"; exit 1; }
share=$(python3 "$here/screenshot.py" "$work/screen.xwd" "$shots/library_books.png") || exit 1
echo "ok   screenshot $shots/library_books.png ($share)"
percent=${share#colour }
percent=${percent%\%}
if [ "$percent" -lt 10 ]; then echo "FAIL: the window shows no grid of covers ($share)"; exit 1; fi
echo "ok   the window shows book covers"
