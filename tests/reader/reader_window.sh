#!/usr/bin/env bash
# A real reader window on a generated EPUB: the window shows up titled with
# the file's name, its page asks reader_session and saves its place, and
# Ctrl+W closes it through reader_close, after which the window is gone, its
# session ended and the position kept in the data folder.
source "$(dirname "$0")/../shell/harness.sh" "$0" "$@"

book="$work/Probe Tale.epub"
python3 - "$book" <<'PY'
import sys, zipfile
chapter = lambda t: ('<?xml version="1.0" encoding="UTF-8"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>%s</title></head>'
                     '<body><h1>%s</h1>%s</body></html>' % (t, t, '<p>Words upon words upon words.</p>' * 80))
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr(zipfile.ZipInfo('mimetype'), 'application/epub+zip')
    z.writestr('META-INF/container.xml', '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>')
    z.writestr('OEBPS/content.opf', '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id"><metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">probe</dc:identifier><dc:title>Probe Tale</dc:title><dc:language>en</dc:language></metadata><manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/><item id="a" href="a.xhtml" media-type="application/xhtml+xml"/><item id="b" href="b.xhtml" media-type="application/xhtml+xml"/></manifest><spine><itemref idref="a"/><itemref idref="b"/></spine></package>')
    z.writestr('OEBPS/nav.xhtml', '<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml" xmlns:epub="http://www.idpf.org/2007/ops"><head><title>n</title></head><body><nav epub:type="toc"><ol><li><a href="a.xhtml">One</a></li><li><a href="b.xhtml">Two</a></li></ol></nav></body></html>')
    z.writestr('OEBPS/a.xhtml', chapter('One'))
    z.writestr('OEBPS/b.xhtml', chapter('Two'))
PY

start_app "$book"
wait_for 30 "a reader session" grep -q '^probe: opened reader-' "$work/log"
label=$(grep -o 'reader-[0-9a-f]*' "$work/log" | head -n1)
reader_window_shown() { xdotool search --onlyvisible --name '^Probe Tale\.epub$'; }
wait_for 30 'reader window titled "Probe Tale.epub"' reader_window_shown
wait_for 30 "the page asked reader_session" grep -q "^ipc: $label reader_session ok$" "$work/log"
wait_for 30 "the page saved its place" grep -q "^ipc: $label reader_save_position ok$" "$work/log"
window=$(reader_window_shown | head -n1)
xdotool windowfocus --sync "$window" 2>/dev/null || true
xdotool key --clearmodifiers ctrl+w
wait_for 30 "the page closed its window" grep -q "^ipc: $label reader_close ok$" "$work/log"
wait_for 10 "the window destroyed and its session ended" grep -q "^probe: destroyed $label$" "$work/log"
if reader_window_shown >/dev/null 2>&1; then echo "FAIL: the reader window is still there"; exit 1; fi
positions=("$work"/data/reader-positions/*.json)
[ -f "${positions[0]}" ] || { echo "FAIL: no position file"; ls -R "$work/data"; exit 1; }
grep -q '^{"cfi":"epubcfi(/6/2!/4:0)","fraction":0' "${positions[0]}" || { echo "FAIL: position file: $(cat "${positions[0]}")"; exit 1; }
echo "ok   position kept in the data folder"
if grep -q "blocked navigation" "$work/log"; then echo "FAIL: a navigation was blocked:"; grep "blocked navigation" "$work/log"; exit 1; fi
echo "ok   no navigation blocked"
