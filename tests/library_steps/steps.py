"""Drives the library through tbcall as the main window does, one step a run.

Usage: steps.py TBCALL (edit_undo | organise)
Each step is one tbcall run: it opens the default library of a fresh data
folder, makes one call and prints the answer; the events that reached the
main window are read from its stderr.
"""
import json
import os
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

TBCALL, SCENARIO = sys.argv[1], sys.argv[2]
WORK = tempfile.mkdtemp(prefix="tb-steps-")
NAMES = {"names": {"unknownAuthor": "Unknown", "untitled": "Untitled"}}
ENV = dict(os.environ, HOME=os.path.join(WORK, "home"), ASAN_OPTIONS="detect_leaks=0")


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def run(lines):
    script = os.path.join(WORK, "script")
    with open(script, "w") as f:
        f.write(f"library_open_default {json.dumps(NAMES)}\n")
        for line in lines:
            f.write(line + "\n")
    done = subprocess.run([TBCALL, "--data-dir", os.path.join(WORK, "data"), "--script", script],
                          capture_output=True, text=True, env=ENV, timeout=200)
    answers = [json.loads(l) for l in done.stdout.splitlines() if l.strip()]
    events = [json.loads(l) for l in done.stderr.splitlines() if l.startswith("{")]
    if len(answers) != len(lines) + 1 or not answers[0]["ok"]:
        fail(f"tbcall answered {done.stdout!r}; stderr {done.stderr[-2000:]!r}")
    return answers[1:], events


def call(command, args=None, expect_ok=True):
    answers, events = run([f"{command} {json.dumps(args or {})}"])
    answer = answers[0]
    if expect_ok and not answer["ok"]:
        fail(f"{command} {args} was refused: {answer}")
    return answer.get("value"), [e for e in events if e.get("event") == "books-changed"]


def epub(path, title, isbn=None, subject=None):
    meta = f"<dc:title>{title}</dc:title><dc:creator>Ann Writer</dc:creator><dc:language>en</dc:language>"
    meta += f'<dc:identifier id="id">urn:uuid:{abs(hash(title)) % 10**12:012d}-0000-4000-8000-000000000000</dc:identifier>'
    if isbn:
        meta += f"<dc:identifier>urn:isbn:{isbn}</dc:identifier>"
    if subject:
        meta += f"<dc:subject>{subject}</dc:subject>"
    with zipfile.ZipFile(path, "w") as z:
        z.writestr(zipfile.ZipInfo("mimetype"), "application/epub+zip")
        z.writestr("META-INF/container.xml",
                   '<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container">'
                   '<rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/>'
                   "</rootfiles></container>")
        z.writestr("OEBPS/content.opf",
                   '<?xml version="1.0"?><package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">'
                   f'<metadata xmlns:dc="http://purl.org/dc/elements/1.1/">{meta}</metadata>'
                   '<manifest><item id="c" href="c.xhtml" media-type="application/xhtml+xml"/></manifest>'
                   '<spine><itemref idref="c"/></spine></package>', zipfile.ZIP_DEFLATED)
        z.writestr("OEBPS/c.xhtml",
                   '<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><head><title>c</title></head>'
                   f"<body><p>{title}</p></body></html>", zipfile.ZIP_DEFLATED)


def png(path, width=60, height=90):
    raw = b"".join(b"\x00" + bytes([200, 40, 40]) * width for _ in range(height))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def import_books(books):
    folder = os.path.join(WORK, "in")
    os.makedirs(folder, exist_ok=True)
    for i, (title, isbn, subject) in enumerate(books):
        epub(os.path.join(folder, f"book-{i}.epub"), title, isbn, subject)
    answers, _ = run([f'library_import {json.dumps({"paths": [folder]})}',
                      '@wait library-import {"state":"finished"} 120'])
    if not answers[1]["ok"] or answers[1]["event"]["imported"] != len(books):
        fail(f"import did not finish with {len(books)} books: {answers}")


def titles():
    ids, _ = call("books_ids", {"query": {"sort": "title"}, "offset": 0, "limit": 100})
    rows, _ = call("books_rows_of", {"ids": ids})
    return {row["title"]: row for row in rows}


def one(book_id):
    return {"query": {}, "include": [book_id], "all": False, "exclude": []}


def edit_undo():
    import_books([("Alpha", None, None), ("Beta", None, None)])
    alpha = titles()["Alpha"]["id"]
    beta = titles()["Beta"]["id"]

    cover = os.path.join(WORK, "cover.png")
    png(cover)
    # The undo history lives as long as the open library, so the changes and
    # their undo share one run; null and {} take the latest entry.
    answers, events = run([
        f'books_edit {json.dumps({"selection": one(alpha), "edit": {"title": "Gamma"}})}',
        f'books_cover_from_file {json.dumps({"id": beta, "path": cover})}',
        f'books_trash {json.dumps({"selection": one(beta)})}',
        'books_ids {"query": {"sort": "title"}, "offset": 0, "limit": 100}',
        'books_undo {"command": null}',
        'books_undo {"command": null}',
        'books_redo {}',
    ])
    for answer in answers:
        if not answer["ok"]:
            fail(f"a step was refused: {answers}")
    edited, covered, trashed, listed, first, second, redone = [a["value"] for a in answers]
    if edited["count"] != 1 or trashed["count"] != 1 or listed != [alpha]:
        fail(f"edit, cover, trash answered {answers[:4]}")
    if first["outcome"] != "undone" or first["action"] != "trash":
        fail(f"first undo answered {first}")
    if second["outcome"] != "undone" or redone["outcome"] != "undone":
        fail(f"second undo and redo answered {second}, {redone}")
    changed = [e for e in events if e.get("event") == "books-changed"]
    if len(changed) < 6:
        fail(f"expected a books-changed event for each of the six changes, got {len(changed)}")

    # Trash undone, the cover undone and done again: Gamma and Beta listed, Beta with its cover.
    now = titles()
    if set(now) != {"Gamma", "Beta"}:
        fail(f"after undo, undo, redo the list is {sorted(now)}")
    if not now["Beta"].get("cover"):
        fail(f"the redone cover is missing: {now['Beta']}")
    print("PASS")


def organise():
    import_books([("Dune", "9780441013593", "Space"), ("Dune (copy)", "9780441013593", "space opera"),
                  ("Foundation", None, "Space")])
    facets, _ = call("books_facets", {"kind": "book"})
    tags = {t["name"]: t for t in facets["tags"]}
    if set(tags) != {"Space", "space opera"}:
        fail(f"tags are {sorted(tags)}")

    value, changed = call("tags_rename", {"id": tags["space opera"]["id"], "name": "Space"})
    if not changed:
        fail(f"renaming onto an existing tag sent no books-changed ({value})")
    facets, _ = call("books_facets", {"kind": "book"})
    if [(t["name"], t["count"]) for t in facets["tags"]] != [("Space", 3)]:
        fail(f"the rename did not merge the tags: {facets['tags']}")

    query = {"kind": "book", "filters": [{"kind": "tag", "value": tags["Space"]["id"]}], "sort": "title"}
    made, _ = call("smart_collections_create", {"name": "Space shelf", "query": query})
    facets, _ = call("books_facets", {"kind": "book"})
    shelf = [c for c in facets["collections"] if c["name"] == "Space shelf"]
    if not shelf or shelf[0]["count"] != 3:
        fail(f"the smart collection is not listed with 3 books: {facets['collections']}")

    listed, _ = call("duplicates_list", {"kind": "book"})
    if listed["total"] != 1:
        fail(f"expected one duplicate group: {listed}")
    pair = [b["book"]["id"] for b in listed["groups"][0]["books"]]
    call("duplicates_dismiss", {"ids": pair})
    listed, _ = call("duplicates_list", {"kind": "book"})
    if listed["dismissed"] != 1:
        fail(f"the dismissed pair is not counted: {listed}")

    answers, events = run([f'books_merge {json.dumps({"ids": pair, "pick": {"title": 0}})}',
                           'books_ids {"query": {"sort": "title"}, "offset": 0, "limit": 100}',
                           'books_undo {"command": null}'])
    merged, listed, undone = [a.get("value") for a in answers]
    if not answers[0]["ok"] or merged["count"] != 2 or len(listed) != 2:
        fail(f"merge answered {answers[:2]}")
    if not [e for e in events if e.get("event") == "books-changed"]:
        fail("the merge sent no books-changed")
    if not answers[2]["ok"] or undone["outcome"] != "undone" or len(titles()) != 3:
        fail(f"undoing the merge answered {answers[2]}; list {sorted(titles())}")
    print("PASS")


{"edit_undo": edit_undo, "organise": organise}[SCENARIO]()
