"""Turns an X window dump (xwd -root) into a PNG and tells how much of the
picture is in colour. Usage: screenshot.py DUMP PNG
Prints "colour N%": the share of pixels whose channels differ by more than 48,
which a page of plain text and buttons stays far below and a grid of book
covers far above."""
import struct
import sys
import zlib


def read_dump(path):
    data = open(path, "rb").read()
    fields = struct.unpack(">25I", data[:100])
    header_size, version = fields[0], fields[1]
    if version != 7:
        sys.exit(f"not an X window dump (version {version})")
    width, height, byte_order = fields[4], fields[5], fields[7]
    bits_per_pixel, bytes_per_line, ncolors = fields[11], fields[12], fields[19]
    if bits_per_pixel not in (24, 32):
        sys.exit(f"expected 24 or 32 bits per pixel, got {bits_per_pixel}")
    step = bits_per_pixel // 8
    start = header_size + ncolors * 12
    rows = []
    for y in range(height):
        line = data[start + y * bytes_per_line:start + y * bytes_per_line + width * step]
        if byte_order == 0:  # least significant byte first: B G R (X)
            rows.append(bytes(b for i in range(0, len(line), step) for b in (line[i + 2], line[i + 1], line[i])))
        else:  # (X) R G B
            o = step - 3
            rows.append(bytes(b for i in range(0, len(line), step) for b in (line[i + o], line[i + o + 1], line[i + o + 2])))
    return width, height, rows


def write_png(path, width, height, rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + row for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw, 6)) + chunk(b"IEND", b""))


def colour_share(rows):
    coloured = total = 0
    for row in rows[::4]:
        for i in range(0, len(row), 12):
            r, g, b = row[i], row[i + 1], row[i + 2]
            total += 1
            coloured += max(r, g, b) - min(r, g, b) > 48
    return 100 * coloured // max(total, 1)


width, height, rows = read_dump(sys.argv[1])
write_png(sys.argv[2], width, height, rows)
print(f"colour {colour_share(rows)}%")
