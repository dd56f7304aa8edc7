# Usage: open_import_list.sh TBCALL
# A fresh data folder: library_open_default makes the default library,
# library_import of a folder of generated EPUBs runs until "library-import"
# reports it finished (tbcall's @wait, no polling here), and the library
# then counts the books.
set -uo pipefail
tbcall=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; echo "--- answers"; cat "$work/out"; echo "--- events (last 20)"; tail -n 20 "$work/err"; exit 1; }

books=5
mkdir -p "$work/in" "$work/home"
python3 - "$work/in" "$books" <<'PY'
import sys, zipfile
folder, count = sys.argv[1], int(sys.argv[2])
for i in range(1, count + 1):
    with zipfile.ZipFile(f"{folder}/book-{i}.epub", "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
        z.writestr("META-INF/container.xml",
            '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">'
            '<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>')
        z.writestr("OEBPS/content.opf",
            '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">'
            '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
            f'<dc:identifier id="id">urn:uuid:00000000-0000-4000-8000-{i:012d}</dc:identifier>'
            f'<dc:title>Generated Book {i}</dc:title><dc:creator>Author {i % 2}</dc:creator><dc:language>en</dc:language>'
            '</metadata><manifest><item id="c" href="c.xhtml" media-type="application/xhtml+xml"/></manifest>'
            '<spine><itemref idref="c"/></spine></package>', zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/c.xhtml",
            f'<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>B{i}</title></head>'
            f'<body><p>Chapter of book {i}.</p></body></html>', zipfile.ZIP_DEFLATED)
PY

names='{"names":{"unknownAuthor":"Unknown","untitled":"Untitled"}}'
cat >"$work/script" <<SCRIPT
library_open_default $names
library_import {"paths":["$work/in"]}
@wait library-import {"state":"finished"} 120
library_status
@wait no-such-event {} 0.2
SCRIPT

HOME="$work/home" ASAN_OPTIONS=detect_leaks=0 "$tbcall" --data-dir "$work/data" --script "$work/script" \
  >"$work/out" 2>"$work/err"
rc=$?
[ "$(wc -l <"$work/out")" -eq 5 ] || fail "expected 5 answer lines"
line() { sed -n "$1p" "$work/out"; }
check() { # LINE PYTHON-CONDITION DESCRIPTION
  python3 -c "import json,sys; a=json.loads(sys.argv[1]); sys.exit(0 if ($2) else 1)" "$(line "$1")" || fail "$3"
}
check 1 'a["ok"] and a["value"]["phase"] == "open" and a["value"]["isDefault"]' "the default library did not open"
check 2 'a["ok"]' "the import did not start"
check 3 'a["ok"] and a["event"]["imported"] == '"$books"' and a["event"]["failed"] == 0' "the import did not finish with $books books"
check 4 'a["ok"] and a["value"]["bookCount"] == '"$books" "library_status does not count $books books"
check 5 'not a["ok"] and a["error"] == "timed out waiting for no-such-event"' "a wait without its event did not time out"
[ $rc -eq 1 ] || fail "tbcall should exit 1 after the timed-out wait, exited $rc"
[ -f "$work/data/TarnoBooks/.tarnobooks/library.sqlite" ] || fail "no library database in the default folder"
echo "PASS"
