#!/usr/bin/env python3
"""make_books.py FOLDER COUNT: COUNT generated books with covers in FOLDER,
nine EPUBs to one CBZ, each with its own title, author and cover image."""
import struct
import sys
import zipfile
import zlib


def png(width, height, seed):
    rows = b"".join(
        b"\x00" + b"".join(bytes(((x * 7 + y * 3 + seed) & 0xFF, (x + seed) & 0xFF, (y * 5) & 0xFF))
                           for x in range(width))
        for y in range(height))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 6)) + chunk(b"IEND", b"")


CONTAINER = ('<?xml version="1.0"?><container version="1.0" '
             'xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles>'
             '<rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>'
             '</rootfiles></container>')


def epub(path, n, cover):
    opf = ('<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">'
           '<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">'
           f'<dc:identifier id="id">urn:uuid:00000000-0000-4000-8000-{n:012d}</dc:identifier>'
           f'<dc:title>Imported Book {n}</dc:title><dc:creator>Writer {n % 211}</dc:creator>'
           '<dc:language>en</dc:language></metadata><manifest>'
           '<item id="c" href="c.xhtml" media-type="application/xhtml+xml"/>'
           '<item id="img" href="cover.png" media-type="image/png" properties="cover-image"/>'
           '</manifest><spine><itemref idref="c"/></spine></package>')
    text = " ".join(f"Word{(n * 31 + i) % 997}" for i in range(400))
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
        z.writestr("META-INF/container.xml", CONTAINER, zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/content.opf", opf, zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/cover.png", cover)
        z.writestr("OEBPS/c.xhtml",
                   '<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>B</title></head>'
                   f'<body><p>{text}</p></body></html>', zipfile.ZIP_DEFLATED)


def cbz(path, n, cover, pages):
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("001.png", cover)
        for page, image in enumerate(pages, start=2):
            z.writestr(f"{page:03d}.png", image)
        z.writestr("ComicInfo.xml", f"<ComicInfo><Series>Generated</Series><Number>{n}</Number></ComicInfo>")


def main():
    folder, count = sys.argv[1], int(sys.argv[2])
    covers = [png(120, 180, seed) for seed in range(16)]
    pages = [png(48, 64, seed) for seed in range(3)]
    for n in range(count):
        cover = covers[n % len(covers)]
        if n % 10 == 9:
            cbz(f"{folder}/Comic Issue {n}.cbz", n, cover, pages)
        else:
            epub(f"{folder}/book-{n}.epub", n, cover)


main()
