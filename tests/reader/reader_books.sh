#!/usr/bin/env bash
# Real reader windows on generated books, one program run each:
# - an EPUB: its first page is drawn, pages and a chapter are turned, Ctrl+W
#   closes it, and a second run reopens it at the place it was left;
# - a PDF and a CBZ: each window draws its first page;
# - an EPUB with a web link: clicking it brings up the confirmation dialog,
#   the window stays on its book, and cancelling leaves it there.
# The page reports timing marks to the probe ("probe: mark <name> <ms since
# the open began> ..."); the figures are printed, never judged.
source "$(dirname "$0")/../shell/harness.sh" "$0" "$@"

python3 - "$work" <<'PY'
import struct, sys, zipfile, zlib
work = sys.argv[1]

def epub(path, title, chapters, css=""):
    with zipfile.ZipFile(path, 'w') as z:
        z.writestr(zipfile.ZipInfo('mimetype'), 'application/epub+zip')
        z.writestr('META-INF/container.xml', '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>')
        items = ''.join('<item id="c%d" href="c%d.xhtml" media-type="application/xhtml+xml"/>' % (i, i) for i in range(len(chapters)))
        spine = ''.join('<itemref idref="c%d"/>' % i for i in range(len(chapters)))
        z.writestr('OEBPS/content.opf', '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">%s</dc:identifier><dc:title>%s</dc:title><dc:language>en</dc:language></metadata><manifest><item id="css" href="book.css" media-type="text/css"/>%s</manifest><spine>%s</spine></package>' % (title, title, items, spine))
        z.writestr('OEBPS/book.css', css)
        for i, body in enumerate(chapters):
            z.writestr('OEBPS/c%d.xhtml' % i, '<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>%d</title><link rel="stylesheet" type="text/css" href="book.css"/></head><body>%s</body></html>' % (i, body))

words = '<p>Words upon words upon words, and the river ran on past the mill.</p>' * 120
epub(work + '/Probe Tale.epub', 'Probe Tale', ['<h1>One</h1>' + words, '<h1>Two</h1>' + words, '<h1>Three</h1>' + words])
link = '<p><a class="out" href="https://example.org/probe">' + 'Follow this link out of the book. ' * 60 + '</a></p>'
epub(work + '/Probe Links.epub', 'Probe Links', [link], 'a.out { display: block; font-size: 2em; line-height: 1.2; }')

def png(width, height, shade=None):
    import os
    rows = [b'\x00' + (bytes([shade, 255 - shade, 128]) * width if shade is not None else os.urandom(3 * width)) for _ in range(height)]
    chunk = lambda kind, data: struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(b''.join(rows), 1)) + chunk(b'IEND', b'')

# About 5 MB: 28 chapters of text, each with a picture of noise that does not compress.
with zipfile.ZipFile(work + '/Probe Large.epub', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr(zipfile.ZipInfo('mimetype'), 'application/epub+zip', zipfile.ZIP_STORED)
    z.writestr('META-INF/container.xml', '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>')
    n = 28
    items = ''.join('<item id="c%d" href="c%d.xhtml" media-type="application/xhtml+xml"/><item id="i%d" href="i%d.png" media-type="image/png"/>' % (i, i, i, i) for i in range(n))
    z.writestr('OEBPS/content.opf', '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">large</dc:identifier><dc:title>Probe Large</dc:title><dc:language>en</dc:language></metadata><manifest>%s</manifest><spine>%s</spine></package>' % (items, ''.join('<itemref idref="c%d"/>' % i for i in range(n))))
    for i in range(n):
        z.writestr('OEBPS/i%d.png' % i, png(300, 200))
        z.writestr('OEBPS/c%d.xhtml' % i, '<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>%d</title></head><body><h1>Chapter %d</h1><p><img src="i%d.png" alt=""/></p>%s</body></html>' % (i, i + 1, i, '<p>Chapter %d goes on, line after line, as long chapters do in a long book.</p>' % i * 500))

def pdf(path, pages):
    objects = []
    add = lambda body: objects.append(body) or len(objects)
    catalog, tree, font = add(''), add(''), add('<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>')
    kids = []
    for i in range(pages):
        # Padded so that the file is many times the first piece the page fetches:
        # later pages come only through byte ranges.
        stream = '0.2 0.4 0.7 rg 0 600 612 192 re f 0 0 0 rg BT /F1 36 Tf 72 500 Td (Probe page %d) Tj ET\n' % (i + 1) + '%% padding\n' * 1200
        content = add('<< /Length %d >>\nstream\n%s\nendstream' % (len(stream), stream))
        kids.append(add('<< /Type /Page /Parent %d 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 %d 0 R >> >> /Contents %d 0 R >>' % (tree, font, content)))
    objects[catalog - 1] = '<< /Type /Catalog /Pages %d 0 R >>' % tree
    objects[tree - 1] = '<< /Type /Pages /Kids [%s] /Count %d >>' % (' '.join('%d 0 R' % k for k in kids), pages)
    out, offsets = '%PDF-1.7\n', []
    for i, body in enumerate(objects):
        offsets.append(len(out))
        out += '%d 0 obj\n%s\nendobj\n' % (i + 1, body)
    xref = len(out)
    out += 'xref\n0 %d\n0000000000 65535 f \n' % (len(objects) + 1) + ''.join('%010d 00000 n \n' % o for o in offsets)
    out += 'trailer\n<< /Size %d /Root %d 0 R >>\nstartxref\n%d\n%%%%EOF\n' % (len(objects) + 1, catalog, xref)
    open(path, 'wb').write(out.encode('latin-1'))
pdf(work + '/Probe Sheets.pdf', 40)

with zipfile.ZipFile(work + '/Probe Comic.cbz', 'w') as z:
    for i in range(4):
        z.writestr('page%02d.png' % (i + 1), png(400, 600, 60 * i))
PY

# run_book FILE: starts the probe on FILE and waits for its reader window.
run_book() {
  start_app "$work/$1"
  wait_for 30 "a reader session for $1" grep -q '^probe: opened reader-' "$work/log"
  label=$(grep -o 'reader-[0-9a-f]*' "$work/log" | head -n1)
  window_name=$(printf '%s' "$1" | sed 's/[.]/\\./g')
  wait_for 30 "reader window titled \"$1\"" reader_window_shown
  window=$(reader_window_shown | head -n1)
}
reader_window_shown() { xdotool search --onlyvisible --name "^${window_name}\$"; }
first_page_drawn() { grep -q '^probe: mark first-page ' "$work/log"; }
end_run() { # keeps the run's output and ends the program
  cat "$work/log" >>"$work/all.log"
  stop "$pid"
  pid=""
}
figure() { grep "^probe: mark $1 " "$work/log" | sed "s/^probe: mark /figure: $2: /"; }
press() {
  xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool key --clearmodifiers "$@"
}
click_at() { # FRACTION_X FRACTION_Y of the reader window, in percent
  # With no window manager the window mapped last lies on top; the main
  # window may have come up after the reader.
  xdotool windowraise "$window"
  sleep 0.2
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove --sync $((X + WIDTH * $1 / 100)) $((Y + HEIGHT * $2 / 100)) click 1
}

# 1. An EPUB: turn pages and a chapter, close, reopen where it was left.
run_book "Probe Tale.epub"
wait_for 30 "the EPUB's first page drawn" first_page_drawn
figure first-page "EPUB window open to first page drawn (ms)"
click_at 50 50 # into the book: the keys must still turn its pages
for _ in 1 2 3; do press Right; sleep 0.3; done
wait_for 10 "pages turned" grep -q '^probe: mark page-turn ' "$work/log"
figure page-turn "EPUB page turn (ms since the open; durationMs = key to drawn)"
press bracketright
sleep 0.5
press Right
sleep 0.5
press Right
second_chapter_turns() { [ "$(grep -c '^probe: mark page-turn .*cfi=epubcfi(/6/4!' "$work/log")" -ge 2 ]; }
wait_for 10 "two pages turned in the second chapter" second_chapter_turns
left_at=$(grep '^probe: mark page-turn ' "$work/log" | tail -n1 | grep -o 'epubcfi([^)]*)')
press ctrl+w
wait_for 30 "the page closed its window" grep -q "^ipc: $label reader_close ok$" "$work/log"
positions=("$work"/data/reader-positions/*.json)
grep -q "\"cfi\":\"$left_at\"" "${positions[0]}" || { echo "FAIL: saved $(cat "${positions[0]}"), expected $left_at"; exit 1; }
echo "ok   position $left_at saved on close"
end_run
run_book "Probe Tale.epub"
wait_for 30 "the reopened EPUB drawn" first_page_drawn
opened_at=$(grep '^probe: mark first-page ' "$work/log" | grep -o 'epubcfi([^)]*)')
[ "$opened_at" = "$left_at" ] || { echo "FAIL: reopened at $opened_at, left at $left_at"; exit 1; }
echo "ok   reopened at $opened_at"
end_run

# 2. A PDF and a CBZ draw their first page in a real window.
run_book "Probe Sheets.pdf"
wait_for 30 "the PDF's first page drawn" first_page_drawn
figure first-page "PDF window open to first page drawn (ms)"
click_at 50 50
press Right
wait_for 10 "a PDF page turned" grep -q '^probe: mark page-turn .*epubcfi(/6/4!/4:0)' "$work/log"
figure page-turn "PDF page turn"
press End
wait_for 20 "the PDF's last page drawn from a byte range" grep -q '^probe: mark page-turn .*epubcfi(/6/80!/4:0)' "$work/log"
echo "figure: size of the PDF: $(stat -c %s "$work/Probe Sheets.pdf") bytes"
if grep -q "reader_.*error" "$work/log"; then echo "FAIL: a reader command failed:"; grep "error" "$work/log"; exit 1; fi
end_run
run_book "Probe Comic.cbz"
wait_for 30 "the comic's first page drawn" first_page_drawn
end_run

# 3. Figures: a 5 MB EPUB from the open to its first page drawn.
echo "figure: size of the large EPUB: $(stat -c %s "$work/Probe Large.epub") bytes"
run_book "Probe Large.epub"
wait_for 60 "the large EPUB's first page drawn" first_page_drawn
figure first-page "5 MB EPUB window open to first page drawn (ms)"
click_at 50 50
for _ in 1 2 3 4 5; do press Right; sleep 0.3; done
wait_for 10 "pages of the large EPUB turned" grep -q '^probe: mark page-turn ' "$work/log"
figure page-turn "5 MB EPUB page turn"
end_run

# 4. A web link in a book asks first and never navigates.
run_book "Probe Links.epub"
wait_for 30 "the linked book drawn" first_page_drawn
click_at 50 33
confirm_shown() { xdotool search --onlyvisible --name '^Open link\?$'; }
wait_for 10 "the confirmation dialog" confirm_shown
dialog=$(confirm_shown | head -n1)
reader_window_shown >/dev/null || { echo "FAIL: the reader window left its book"; exit 1; }
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
xdotool key --clearmodifiers Escape
wait_for 10 "the link declined" grep -q "^ipc: $label reader_open_external ok$" "$work/log"
if confirm_shown >/dev/null 2>&1; then echo "FAIL: the dialog is still there"; exit 1; fi
reader_window_shown >/dev/null || { echo "FAIL: the reader window is gone"; exit 1; }
end_run
if grep -q "blocked navigation" "$work/all.log"; then echo "FAIL: a navigation was tried:"; grep "blocked navigation" "$work/all.log"; exit 1; fi
echo "ok   no navigation tried"
