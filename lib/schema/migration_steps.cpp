// The migration steps of the library database. Invariants:
//   1. Running steps 1..26 on an empty database gives the version-26 format,
//      columns in their documented physical order (CREATE TABLE order, then
//      the columns later steps add, in step order).
//   2. Steps 9..26 leave a database that already holds their changes as it
//      is (IF NOT EXISTS, column probes, updates of rows in their old form),
//      except that step 22 marks again as comics the books whose files are
//      all CBZ.
//   3. No step opens or ends a transaction; the driver owns it.
#include "schema/migration_steps.h"

#include <array>

#include <fmt/format.h>

#include "schema/migration_steps_detail.h"

namespace tarno::schema {
namespace {

using detail::add_column_if_missing;
using detail::has_column;

constexpr std::string_view kStep1 = R"sql(
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;
CREATE TABLE books (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  uid TEXT NOT NULL UNIQUE,
  title TEXT NOT NULL,
  title_sort TEXT,
  subtitle TEXT,
  description TEXT,
  publisher TEXT,
  published TEXT,
  rating INTEGER CHECK (rating BETWEEN 0 AND 10),
  favourite INTEGER NOT NULL DEFAULT 0 CHECK (favourite IN (0, 1)),
  added_at TEXT NOT NULL,
  modified_at TEXT NOT NULL,
  trashed_at TEXT,
  revision INTEGER NOT NULL DEFAULT 1
);
CREATE INDEX books_live ON books(id) WHERE trashed_at IS NULL;
CREATE TABLE files (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  uid TEXT NOT NULL UNIQUE,
  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  format TEXT NOT NULL,
  path TEXT NOT NULL,
  path_key TEXT NOT NULL UNIQUE,
  stem_key TEXT NOT NULL,
  size INTEGER NOT NULL,
  mtime_ms INTEGER NOT NULL,
  sha256 TEXT NOT NULL,
  origin_path TEXT,
  derived_from INTEGER REFERENCES files(id) ON DELETE SET NULL,
  missing INTEGER NOT NULL DEFAULT 0 CHECK (missing IN (0, 1)),
  added_at TEXT NOT NULL
);
CREATE INDEX files_book ON files(book_id);
CREATE INDEX files_sha ON files(sha256);
CREATE INDEX files_stem ON files(stem_key);
CREATE TABLE authors (id INTEGER PRIMARY KEY, name TEXT NOT NULL, sort TEXT, name_key TEXT NOT NULL UNIQUE);
CREATE TABLE book_authors (
  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  author_id INTEGER NOT NULL REFERENCES authors(id),
  role TEXT NOT NULL DEFAULT 'author' CHECK (role IN ('author', 'translator', 'editor', 'illustrator')),
  position INTEGER NOT NULL,
  PRIMARY KEY (book_id, role, position)
) WITHOUT ROWID;
CREATE INDEX book_authors_author ON book_authors(author_id);
CREATE TABLE series (id INTEGER PRIMARY KEY, name TEXT NOT NULL, sort TEXT, name_key TEXT NOT NULL UNIQUE);
CREATE TABLE book_series (
  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  series_id INTEGER NOT NULL REFERENCES series(id),
  idx REAL,
  position INTEGER NOT NULL,
  PRIMARY KEY (book_id, series_id)
) WITHOUT ROWID;
CREATE INDEX book_series_series ON book_series(series_id);
CREATE TABLE tags (id INTEGER PRIMARY KEY, name TEXT NOT NULL, name_key TEXT NOT NULL UNIQUE);
CREATE TABLE book_tags (
  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  tag_id INTEGER NOT NULL REFERENCES tags(id),
  PRIMARY KEY (book_id, tag_id)
) WITHOUT ROWID;
CREATE INDEX book_tags_tag ON book_tags(tag_id);
CREATE TABLE collections (
  id INTEGER PRIMARY KEY,
  uid TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  kind TEXT NOT NULL DEFAULT 'manual' CHECK (kind IN ('manual', 'smart')),
  query TEXT,
  position INTEGER,
  created_at TEXT NOT NULL,
  revision INTEGER NOT NULL DEFAULT 1
);
CREATE TABLE collection_books (
  collection_id INTEGER NOT NULL REFERENCES collections(id) ON DELETE CASCADE,
  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  position INTEGER,
  PRIMARY KEY (collection_id, book_id)
) WITHOUT ROWID;
CREATE INDEX collection_books_book ON collection_books(book_id);
CREATE TABLE book_languages (
  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  code TEXT NOT NULL,
  position INTEGER NOT NULL,
  PRIMARY KEY (book_id, code)
) WITHOUT ROWID;
CREATE TABLE identifiers (
  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  type TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (book_id, type, value)
) WITHOUT ROWID;
CREATE TABLE reading_state (
  book_id INTEGER PRIMARY KEY REFERENCES books(id) ON DELETE CASCADE,
  status TEXT NOT NULL DEFAULT 'unread' CHECK (status IN ('unread', 'reading', 'finished')),
  progress REAL CHECK (progress BETWEEN 0 AND 1),
  last_opened_at TEXT,
  updated_at TEXT NOT NULL
);
CREATE TABLE file_positions (
  file_id INTEGER PRIMARY KEY REFERENCES files(id) ON DELETE CASCADE,
  locator TEXT NOT NULL,
  fraction REAL CHECK (fraction BETWEEN 0 AND 1),
  updated_at TEXT NOT NULL
);
CREATE TABLE provenance (
  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  field TEXT NOT NULL,
  source TEXT NOT NULL CHECK (source IN ('file', 'filename', 'calibre', 'export', 'user')),
  PRIMARY KEY (book_id, field)
) WITHOUT ROWID;
CREATE TABLE rename_jobs (
  id INTEGER PRIMARY KEY,
  file_id INTEGER NOT NULL UNIQUE REFERENCES files(id) ON DELETE CASCADE,
  to_path TEXT,
  attempts INTEGER NOT NULL DEFAULT 0,
  last_error TEXT,
  next_try_at TEXT,
  created_at TEXT NOT NULL
);
PRAGMA application_id = 1413562955;
)sql";

constexpr std::string_view kStep2 = R"sql(
ALTER TABLE files ADD COLUMN changed_size INTEGER;
ALTER TABLE files ADD COLUMN changed_mtime_ms INTEGER;
)sql";

constexpr std::string_view kStep3 = R"sql(
ALTER TABLE books ADD COLUMN match_key TEXT;
CREATE INDEX books_match ON books(match_key) WHERE match_key IS NOT NULL;
CREATE INDEX identifiers_value ON identifiers(type, value);
ALTER TABLE files ADD COLUMN drm INTEGER NOT NULL DEFAULT 0 CHECK (drm IN (0, 1));
CREATE TABLE import_jobs (
  id INTEGER PRIMARY KEY,
  state TEXT NOT NULL CHECK (state IN ('running', 'paused', 'interrupted', 'cancelled', 'finished')),
  created_at TEXT NOT NULL,
  finished_at TEXT
);
CREATE TABLE import_items (
  id INTEGER PRIMARY KEY,
  job_id INTEGER NOT NULL REFERENCES import_jobs(id) ON DELETE CASCADE,
  path TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending' CHECK (state IN ('pending', 'imported', 'duplicate', 'skipped', 'failed')),
  code TEXT,
  book_id INTEGER REFERENCES books(id) ON DELETE SET NULL,
  other_book_id INTEGER REFERENCES books(id) ON DELETE SET NULL
);
CREATE INDEX import_items_job ON import_items(job_id, state);
)sql";

constexpr std::string_view kStep4Columns = R"sql(
ALTER TABLE books ADD COLUMN title_key BLOB;
ALTER TABLE books ADD COLUMN author_key BLOB;
ALTER TABLE books ADD COLUMN series_key BLOB;
ALTER TABLE books ADD COLUMN series_idx REAL;
ALTER TABLE books ADD COLUMN last_read_at TEXT;
CREATE TABLE books_text (id INTEGER PRIMARY KEY REFERENCES books(id) ON DELETE CASCADE, text TEXT NOT NULL);
CREATE VIRTUAL TABLE books_search USING fts5(text, content = 'books_text', content_rowid = 'id', tokenize = 'trigram');
)sql";

constexpr std::string_view kStep4Backfill = R"sql(
INSERT INTO books_text(id, text) SELECT id, text FROM books_search_source;
UPDATE books SET (title_key, author_key, series_key, series_idx) =
  (SELECT s.title_key, s.author_key, s.series_key, s.series_idx FROM books_sort_source s WHERE s.id = books.id),
  last_read_at = (SELECT r.last_opened_at FROM reading_state r WHERE r.book_id = books.id);
INSERT INTO settings(key, value) VALUES ('sort_language', tb_sort_language())
  ON CONFLICT(key) DO UPDATE SET value = excluded.value;
INSERT INTO settings(key, value) VALUES ('sort_keys', tb_collation_data())
  ON CONFLICT(key) DO UPDATE SET value = excluded.value;
CREATE INDEX books_by_title ON books(title_key, id) WHERE trashed_at IS NULL;
CREATE INDEX books_by_author ON books(author_key IS NULL, author_key, series_key, series_idx, title_key, id)
  WHERE trashed_at IS NULL;
CREATE INDEX books_by_series ON books(series_key IS NULL, series_key, series_idx, title_key, id)
  WHERE trashed_at IS NULL;
CREATE INDEX books_by_added ON books(added_at, id) WHERE trashed_at IS NULL;
CREATE INDEX books_by_read ON books(last_read_at IS NULL, last_read_at DESC, id DESC) WHERE trashed_at IS NULL;
CREATE INDEX books_by_rating ON books(rating IS NULL, rating DESC, title_key, id) WHERE trashed_at IS NULL;
)sql";

constexpr std::string_view kStep5 = R"sql(
ALTER TABLE books ADD COLUMN cover TEXT;
ALTER TABLE books ADD COLUMN cover_fit TEXT CHECK (cover_fit IN ('crop'));
)sql";

constexpr std::string_view kStep6 = R"sql(
CREATE TABLE calibre_jobs (
  id INTEGER PRIMARY KEY,
  source TEXT NOT NULL,
  library_key TEXT NOT NULL,
  schema_version INTEGER NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('running', 'paused', 'interrupted', 'cancelled', 'finished')),
  not_migrated TEXT NOT NULL DEFAULT '[]',
  created_at TEXT NOT NULL,
  finished_at TEXT,
  last_run TEXT,
  unchanged INTEGER NOT NULL DEFAULT 0,
  gone INTEGER NOT NULL DEFAULT 0,
  gone_titles TEXT NOT NULL DEFAULT '[]'
);
CREATE TABLE calibre_items (
  id INTEGER PRIMARY KEY,
  job_id INTEGER NOT NULL REFERENCES calibre_jobs(id) ON DELETE CASCADE,
  calibre_id INTEGER NOT NULL,
  calibre_uuid TEXT NOT NULL,
  title TEXT NOT NULL,
  state TEXT NOT NULL DEFAULT 'pending' CHECK (state IN ('pending', 'imported', 'duplicate', 'skipped', 'failed')),
  code TEXT,
  notes TEXT,
  book_id INTEGER REFERENCES books(id) ON DELETE SET NULL,
  other_book_id INTEGER REFERENCES books(id) ON DELETE SET NULL,
  payload TEXT
);
CREATE INDEX calibre_items_job ON calibre_items(job_id, state);
CREATE TABLE calibre_books (
  library_key TEXT NOT NULL,
  calibre_uuid TEXT NOT NULL,
  book_id INTEGER REFERENCES books(id) ON DELETE SET NULL,
  migrated_at TEXT NOT NULL,
  fields TEXT,
  PRIMARY KEY (library_key, calibre_uuid)
) WITHOUT ROWID;
CREATE INDEX calibre_books_book ON calibre_books(book_id);
CREATE TABLE calibre_changes (
  id INTEGER PRIMARY KEY,
  job_id INTEGER NOT NULL REFERENCES calibre_jobs(id) ON DELETE CASCADE,
  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  calibre_uuid TEXT NOT NULL,
  fields TEXT NOT NULL,
  edited TEXT NOT NULL,
  meta TEXT NOT NULL,
  cover TEXT,
  applied INTEGER NOT NULL DEFAULT 0 CHECK (applied IN (0, 1))
);
CREATE INDEX calibre_changes_job ON calibre_changes(job_id);
)sql";

constexpr std::string_view kStep7 = R"sql(
CREATE TABLE not_duplicates (
  book_a INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  book_b INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  created_at TEXT NOT NULL,
  PRIMARY KEY (book_a, book_b),
  CHECK (book_a < book_b)
) WITHOUT ROWID;
CREATE INDEX not_duplicates_b ON not_duplicates(book_b);
)sql";

// Field-name arrays keep their order; only string elements "rating" go.
constexpr std::string_view kStep8 = R"sql(
UPDATE books SET favourite = 1 WHERE rating >= 8;
DROP INDEX IF EXISTS books_by_rating;
ALTER TABLE books DROP COLUMN rating;
DELETE FROM provenance WHERE field = 'rating';
CREATE INDEX books_favourites ON books(id) WHERE favourite = 1 AND trashed_at IS NULL;
UPDATE calibre_books SET fields = json_remove(fields, '$.rating')
  WHERE json_valid(fields) AND json_type(fields) = 'object' AND json_extract(fields, '$.rating') IS NOT NULL;
UPDATE calibre_changes SET
  fields = (SELECT json_group_array(CASE WHEN e.type IN ('object', 'array') THEN json(e.value) ELSE e.value END
                                    ORDER BY e.id)
            FROM json_each(calibre_changes.fields) e WHERE NOT (e.type = 'text' AND e.value = 'rating')),
  edited = (SELECT json_group_array(CASE WHEN e.type IN ('object', 'array') THEN json(e.value) ELSE e.value END
                                    ORDER BY e.id)
            FROM json_each(calibre_changes.edited) e WHERE NOT (e.type = 'text' AND e.value = 'rating'))
  WHERE json_valid(fields) AND json_valid(edited) AND json_type(fields) = 'array' AND json_type(edited) = 'array'
    AND EXISTS (SELECT 1 FROM json_each(calibre_changes.fields) e WHERE e.type = 'text' AND e.value = 'rating');
DELETE FROM calibre_changes WHERE fields = '[]';
)sql";

constexpr std::string_view kStep9 = R"sql(
UPDATE files SET format = 'kepub' WHERE format = 'epub' AND substr(lower(path), -11) = '.kepub.epub';
)sql";

constexpr std::string_view kStep10 = R"sql(
CREATE TABLE IF NOT EXISTS aside (temp TEXT PRIMARY KEY, path TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS stray_copies (file_id INTEGER PRIMARY KEY REFERENCES files(id) ON DELETE CASCADE);
INSERT OR IGNORE INTO stray_copies(file_id)
  SELECT f.id FROM files f WHERE f.derived_from IS NOT NULL AND f.id <> (
    SELECT MIN(g.id) FROM files g WHERE g.derived_from IS NOT NULL AND g.book_id = f.book_id AND g.format = f.format);
UPDATE files SET derived_from = NULL
  WHERE derived_from IS NOT NULL AND id IN (SELECT file_id FROM stray_copies);
CREATE UNIQUE INDEX IF NOT EXISTS files_one_copy ON files(book_id, format) WHERE derived_from IS NOT NULL;
)sql";

constexpr std::string_view kStep11 = "CREATE INDEX IF NOT EXISTS files_format ON files(format, book_id);";

constexpr std::string_view kStep12 = R"sql(
CREATE TABLE IF NOT EXISTS bookmarks (
  id INTEGER PRIMARY KEY,
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  locator TEXT NOT NULL,
  fraction REAL CHECK (fraction BETWEEN 0 AND 1),
  excerpt TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL,
  UNIQUE (file_id, locator)
);
)sql";

// The strict provenance check: sources other than add-ons carry neither an
// add-on id nor a time. Later code recognises this exact text.
constexpr std::string_view kProvenanceStrict = R"sql(
CREATE TABLE provenance (
  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  field TEXT NOT NULL,
  source TEXT NOT NULL CHECK (source IN ('file', 'filename', 'calibre', 'export', 'user', 'addon')),
  source_id TEXT,
  at TEXT,
  PRIMARY KEY (book_id, field),
  CHECK (CASE WHEN source = 'addon' THEN source_id IS NOT NULL AND at IS NOT NULL ELSE source_id IS NULL AND at IS NULL END)
) WITHOUT ROWID;
)sql";

constexpr std::string_view kProvenanceRelaxed = R"sql(
CREATE TABLE provenance (
  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  field TEXT NOT NULL,
  source TEXT NOT NULL CHECK (source IN ('file', 'filename', 'calibre', 'export', 'user', 'addon')),
  source_id TEXT,
  at TEXT,
  PRIMARY KEY (book_id, field),
  CHECK (CASE WHEN source = 'addon' THEN source_id IS NOT NULL AND at IS NOT NULL ELSE source_id IS NULL END)
) WITHOUT ROWID;
)sql";

constexpr std::string_view kAuthorNames = R"sql(
CREATE TABLE IF NOT EXISTS author_names (
  author_id INTEGER NOT NULL REFERENCES authors(id) ON DELETE CASCADE,
  name TEXT NOT NULL,
  name_key TEXT NOT NULL,
  language TEXT,
  PRIMARY KEY (author_id, name_key)
) WITHOUT ROWID;
)sql";

constexpr std::string_view kReadingStateSetAside = R"sql(
CREATE TABLE reading_state (
  book_id INTEGER PRIMARY KEY REFERENCES books(id) ON DELETE CASCADE,
  status TEXT NOT NULL DEFAULT 'unread' CHECK (status IN ('unread', 'reading', 'finished', 'set_aside')),
  progress REAL CHECK (progress BETWEEN 0 AND 1),
  last_opened_at TEXT,
  updated_at TEXT NOT NULL,
  finished_at TEXT,
  origin TEXT NOT NULL DEFAULT 'here' CHECK (origin IN ('here', 'device', 'service')),
  origin_id TEXT,
  origin_name TEXT,
  read_at TEXT
);
)sql";

constexpr std::string_view kStep16Indexes = R"sql(
CREATE INDEX IF NOT EXISTS files_has_cover ON files(book_id) WHERE has_cover = 1;
CREATE INDEX IF NOT EXISTS books_no_cover ON books(id) WHERE trashed_at IS NULL AND cover IS NULL;
CREATE INDEX IF NOT EXISTS books_no_description ON books(id)
  WHERE trashed_at IS NULL AND (description IS NULL OR description = '');
CREATE INDEX IF NOT EXISTS books_no_series ON books(id) WHERE trashed_at IS NULL AND series_key IS NULL;
CREATE INDEX IF NOT EXISTS reading_state_status ON reading_state(status, book_id) WHERE status <> 'unread';
)sql";

// Device readers store highlights taken from PocketBook readers too, so the
// source check accepts "pocketbook" beside the other sources.
constexpr std::string_view kAnnotationsTable = R"sql(
CREATE TABLE {} (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  file_id INTEGER REFERENCES files(id) ON DELETE SET NULL,
  cfi TEXT,
  text_excerpt TEXT NOT NULL,
  context_before TEXT NOT NULL DEFAULT '',
  context_after TEXT NOT NULL DEFAULT '',
  color TEXT NOT NULL DEFAULT 'amber' CHECK (color IN ('amber', 'sage', 'slate', 'rose')),
  note TEXT NOT NULL DEFAULT '',
  chapter TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT 'reader' CHECK (source IN ('reader', 'kobo', 'kindle', 'koreader', 'pocketbook')),
  external_key TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
)sql";

constexpr std::string_view kAnnotationIndexes = R"sql(
CREATE INDEX IF NOT EXISTS annotations_book ON annotations(book_id, created_at, id);
CREATE INDEX IF NOT EXISTS annotations_file ON annotations(file_id) WHERE file_id IS NOT NULL;
CREATE UNIQUE INDEX IF NOT EXISTS annotations_external ON annotations(book_id, external_key)
  WHERE external_key IS NOT NULL;
)sql";

constexpr std::string_view kStep18 = R"sql(
CREATE INDEX IF NOT EXISTS collections_kind ON collections(kind, position, id);
CREATE TABLE IF NOT EXISTS calibre_smart_collections (
  library_key TEXT NOT NULL,
  source_kind TEXT NOT NULL CHECK (source_kind IN ('saved_search', 'virtual_library')),
  name TEXT NOT NULL,
  collection_id INTEGER REFERENCES collections(id) ON DELETE SET NULL,
  migrated_at TEXT NOT NULL,
  PRIMARY KEY (library_key, source_kind, name)
) WITHOUT ROWID;
)sql";

constexpr std::string_view kStep19 = R"sql(
CREATE TABLE IF NOT EXISTS reading_activity (
  day TEXT NOT NULL,
  book_id INTEGER NOT NULL REFERENCES books(id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK (kind IN ('read', 'listen')),
  origin TEXT NOT NULL DEFAULT 'here',
  seconds INTEGER NOT NULL DEFAULT 0,
  events INTEGER NOT NULL DEFAULT 1,
  narrator TEXT,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (day, book_id, kind, origin)
);
CREATE INDEX IF NOT EXISTS idx_reading_activity_day ON reading_activity(day);
CREATE TABLE IF NOT EXISTS device_events (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  at TEXT NOT NULL,
  kind TEXT NOT NULL CHECK (kind IN ('sync', 'send')),
  device_key TEXT NOT NULL,
  device_name TEXT NOT NULL,
  books_count INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS idx_device_events_at ON device_events(at);
)sql";

constexpr std::string_view kStep20 = R"sql(
CREATE TABLE IF NOT EXISTS chapter_digests (
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  chapter_key TEXT NOT NULL,
  model TEXT NOT NULL,
  prompt_version TEXT NOT NULL,
  text_sha256 TEXT NOT NULL,
  digest TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (file_id, chapter_key)
) WITHOUT ROWID;
)sql";

constexpr std::string_view kStep21Numbering = R"sql(
UPDATE books SET sort_pos = r.n * 1024.0
  FROM (SELECT id, row_number() OVER (ORDER BY title_key, id) AS n FROM books) AS r
  WHERE r.id = books.id AND books.sort_pos IS NULL;
CREATE INDEX IF NOT EXISTS books_by_custom ON books(sort_pos, id) WHERE trashed_at IS NULL;
)sql";

constexpr std::string_view kStep22Comics = R"sql(
UPDATE books SET kind = 'comic' WHERE kind = 'book'
  AND EXISTS (SELECT 1 FROM files f WHERE f.book_id = books.id AND lower(f.format) = 'cbz')
  AND NOT EXISTS (SELECT 1 FROM files f WHERE f.book_id = books.id AND lower(f.format) <> 'cbz');
CREATE INDEX IF NOT EXISTS books_live_kind ON books(kind, id) WHERE trashed_at IS NULL;
)sql";

constexpr std::string_view kStep24Indexes = R"sql(
CREATE INDEX IF NOT EXISTS books_trashed_kind ON books(kind, id) WHERE trashed_at IS NOT NULL;
CREATE INDEX IF NOT EXISTS collections_book_kind ON collections(book_kind, position, id);
)sql";

constexpr std::string_view kStep25 = R"sql(
CREATE INDEX IF NOT EXISTS books_by_title_kind ON books(kind, title_key, id) WHERE trashed_at IS NULL;
CREATE INDEX IF NOT EXISTS books_by_author_kind
  ON books(kind, author_key IS NULL, author_key, series_key, series_idx, title_key, id) WHERE trashed_at IS NULL;
CREATE INDEX IF NOT EXISTS books_by_series_kind
  ON books(kind, series_key IS NULL, series_key, series_idx, title_key, id) WHERE trashed_at IS NULL;
CREATE INDEX IF NOT EXISTS books_by_added_kind ON books(kind, added_at, id) WHERE trashed_at IS NULL;
CREATE INDEX IF NOT EXISTS books_by_read_kind
  ON books(kind, last_read_at IS NULL, last_read_at DESC, id DESC) WHERE trashed_at IS NULL;
CREATE INDEX IF NOT EXISTS books_by_custom_kind ON books(kind, sort_pos, id) WHERE trashed_at IS NULL;
CREATE INDEX IF NOT EXISTS books_favourites_kind ON books(kind, id) WHERE favourite = 1 AND trashed_at IS NULL;
CREATE INDEX IF NOT EXISTS books_no_cover_kind ON books(kind, id) WHERE trashed_at IS NULL AND cover IS NULL;
CREATE INDEX IF NOT EXISTS books_no_description_kind ON books(kind, id)
  WHERE trashed_at IS NULL AND (description IS NULL OR description = '');
CREATE INDEX IF NOT EXISTS books_no_series_kind ON books(kind, id) WHERE trashed_at IS NULL AND series_key IS NULL;
CREATE INDEX IF NOT EXISTS books_match_kind ON books(kind, match_key, id)
  WHERE trashed_at IS NULL AND match_key IS NOT NULL;
)sql";

base::Result<void> step1(sql::Database& db) { return db.exec(kStep1); }
base::Result<void> step2(sql::Database& db) { return db.exec(kStep2); }

// Step 3: one author query and at most one update per book, in memory first
// so that the updates do not disturb the reading statement.
base::Result<void> step3(sql::Database& db) {
  if (auto done = db.exec(kStep3); !done) return done;
  struct Row {
    std::int64_t id;
    std::string title;
  };
  std::vector<Row> rows;
  auto books = db.prepare("SELECT id, title FROM books ORDER BY id");
  if (!books) return tl::unexpected(books.error());
  for (;;) {
    auto more = books->step();
    if (!more) return tl::unexpected(more.error());
    if (!*more) break;
    rows.push_back({books->column_int(0), books->column_text(1)});
  }
  auto names = db.prepare(
      "SELECT a.name FROM book_authors ba JOIN authors a ON a.id = ba.author_id "
      "WHERE ba.book_id = ? AND ba.role = 'author'");
  auto store = db.prepare("UPDATE books SET match_key = ? WHERE id = ?");
  if (!names) return tl::unexpected(names.error());
  if (!store) return tl::unexpected(store.error());
  for (const Row& row : rows) {
    std::vector<std::string> authors;
    names->reset();
    names->bind(1, row.id);
    for (;;) {
      auto more = names->step();
      if (!more) return tl::unexpected(more.error());
      if (!*more) break;
      authors.push_back(names->column_text(0));
    }
    const std::optional<std::string> key = detail::match_key_of(row.title, authors);
    if (!key) continue;
    store->reset();
    store->bind(1, std::string_view(*key)).bind(2, row.id);
    if (auto done = store->run(); !done) return done;
  }
  return {};
}

base::Result<void> step4(sql::Database& db) {
  const std::string sql = std::string(kStep4Columns) + detail::search_source_view_v4() + detail::sort_source_view() +
                          detail::search_triggers_v4() + std::string(kStep4Backfill);
  return db.exec(sql);
}

base::Result<void> step5(sql::Database& db) { return db.exec(kStep5); }
base::Result<void> step6(sql::Database& db) { return db.exec(kStep6); }
base::Result<void> step7(sql::Database& db) { return db.exec(kStep7); }
base::Result<void> step8(sql::Database& db) { return db.exec(kStep8); }
base::Result<void> step9(sql::Database& db) { return db.exec(kStep9); }
base::Result<void> step10(sql::Database& db) { return db.exec(kStep10); }
base::Result<void> step11(sql::Database& db) { return db.exec(kStep11); }
base::Result<void> step12(sql::Database& db) { return db.exec(kStep12); }

base::Result<void> step13(sql::Database& db) {
  struct Column {
    std::string_view name;
    std::string_view definition;
  };
  constexpr std::array<Column, 5> kColumns = {{
      {"finished_at", "TEXT"},
      {"origin", "TEXT NOT NULL DEFAULT 'here' CHECK (origin IN ('here', 'device', 'service'))"},
      {"origin_id", "TEXT"},
      {"origin_name", "TEXT"},
      {"read_at", "TEXT"},
  }};
  bool read_at_added = false;
  for (const Column& column : kColumns) {
    auto added = add_column_if_missing(db, "reading_state", column.name, column.definition);
    if (!added) return tl::unexpected(added.error());
    read_at_added = *added && column.name == "read_at";
  }
  if (!read_at_added) return {};
  return db.exec("UPDATE reading_state SET read_at = last_opened_at WHERE progress IS NOT NULL;");
}

// Rebuilds `table` from `columns` (a comma list present in old and new form)
// with the CREATE statement `create`.
base::Result<void> rebuild_table(sql::Database& db, std::string_view table, std::string_view columns,
                                 std::string_view create) {
  return db.exec(
      fmt::format("CREATE TEMP TABLE rebuild_{0} AS SELECT {1} FROM {0};\n"
                  "DROP TABLE {0};\n{2}"
                  "INSERT INTO {0}({1}) SELECT {1} FROM temp.rebuild_{0};\n"
                  "DROP TABLE temp.rebuild_{0};\n",
                  table, columns, create));
}

base::Result<void> step14(sql::Database& db) {
  auto strict = has_column(db, "provenance", "source_id");
  if (!strict) return tl::unexpected(strict.error());
  if (!*strict) {
    if (auto done = rebuild_table(db, "provenance", "book_id, field, source", kProvenanceStrict); !done) return done;
  }
  for (std::string_view column : {"original_title", "original_language"}) {
    if (auto added = add_column_if_missing(db, "books", column, "TEXT"); !added) {
      return tl::unexpected(added.error());
    }
  }
  const std::string sql = std::string(kAuthorNames) + "DROP VIEW IF EXISTS books_search_source;\n" +
                          detail::search_source_view_final() + detail::author_names_triggers(true) +
                          detail::refresh_text(
                              "IN (SELECT ba.book_id FROM book_authors ba WHERE ba.author_id IN "
                              "(SELECT author_id FROM author_names))");
  return db.exec(sql);
}

base::Result<void> step15(sql::Database& db) {
  for (auto [column, type] : {std::pair{"cloth", "INTEGER"}, std::pair{"glyph", "TEXT"}}) {
    if (auto added = add_column_if_missing(db, "collections", column, type); !added) {
      return tl::unexpected(added.error());
    }
  }
  return {};
}

base::Result<void> step16(sql::Database& db) {
  auto reading = read_table_sql(db, "reading_state");
  if (!reading) return tl::unexpected(reading.error());
  if (!*reading || (*reading)->find("'set_aside'") == std::string::npos) {
    // The copy back runs before the triggers exist again, so last_read_at of
    // books keeps its values.
    if (auto done = rebuild_table(db, "reading_state",
                                  "book_id, status, progress, last_opened_at, updated_at, finished_at, origin, "
                                  "origin_id, origin_name, read_at",
                                  kReadingStateSetAside);
        !done) {
      return done;
    }
    if (auto done = db.exec(detail::reading_state_triggers(true)); !done) return done;
  }
  auto provenance = read_table_sql(db, "provenance");
  if (!provenance) return tl::unexpected(provenance.error());
  if (*provenance && (*provenance)->find("ELSE source_id IS NULL AND at IS NULL END") != std::string::npos) {
    if (auto done = rebuild_table(db, "provenance", "book_id, field, source, source_id, at", kProvenanceRelaxed);
        !done) {
      return done;
    }
  }
  if (auto added =
          add_column_if_missing(db, "files", "has_cover", "INTEGER NOT NULL DEFAULT 0 CHECK (has_cover IN (0, 1))");
      !added) {
    return tl::unexpected(added.error());
  }
  return db.exec(kStep16Indexes);
}

base::Result<void> step17(sql::Database& db) {
  auto existing = read_table_sql(db, "annotations");
  if (!existing) return tl::unexpected(existing.error());
  if (!*existing) {
    if (auto done = db.exec(fmt::format(fmt::runtime(kAnnotationsTable), "annotations")); !done) return done;
  } else if ((*existing)->find("'pocketbook'") == std::string::npos) {
    // A table made with the narrower source check is rebuilt under the same
    // name, keeping ids and the AUTOINCREMENT counter.
    const std::string_view columns =
        "id, book_id, file_id, cfi, text_excerpt, context_before, context_after, color, note, chapter, source, "
        "external_key, created_at, updated_at";
    const std::string sql = fmt::format(
        "CREATE TEMP TABLE rebuild_seq AS SELECT seq FROM sqlite_sequence WHERE name = 'annotations';\n"
        "{0}INSERT INTO annotations_rebuilt({1}) SELECT {1} FROM annotations;\n"
        "DROP TABLE annotations;\nALTER TABLE annotations_rebuilt RENAME TO annotations;\n"
        "INSERT INTO sqlite_sequence(name, seq) SELECT 'annotations', 0 WHERE EXISTS (SELECT 1 FROM temp.rebuild_seq)"
        " AND NOT EXISTS (SELECT 1 FROM sqlite_sequence WHERE name = 'annotations');\n"
        "UPDATE sqlite_sequence SET seq = MAX(seq, (SELECT seq FROM temp.rebuild_seq))"
        " WHERE name = 'annotations' AND EXISTS (SELECT 1 FROM temp.rebuild_seq);\n"
        "DROP TABLE temp.rebuild_seq;\n",
        fmt::format(fmt::runtime(kAnnotationsTable), "annotations_rebuilt"), columns);
    if (auto done = db.exec(sql); !done) return done;
  }
  return db.exec(kAnnotationIndexes);
}

base::Result<void> step18(sql::Database& db) {
  if (auto done = db.exec(kStep18); !done) return done;
  auto added = add_column_if_missing(db, "calibre_jobs", "smart_collections", "TEXT NOT NULL DEFAULT '[]'");
  if (!added) return tl::unexpected(added.error());
  return {};
}

base::Result<void> step19(sql::Database& db) {
  struct Column {
    std::string_view table;
    std::string_view name;
    std::string_view definition;
  };
  constexpr std::array<Column, 3> kColumns = {{
      {"reading_state", "started_at", "TEXT"},
      {"files", "page_count", "INTEGER"},
      {"files", "word_count", "INTEGER"},
  }};
  for (const Column& column : kColumns) {
    if (auto added = add_column_if_missing(db, column.table, column.name, column.definition); !added) {
      return tl::unexpected(added.error());
    }
  }
  return db.exec(kStep19);
}

base::Result<void> step20(sql::Database& db) { return db.exec(kStep20); }

base::Result<void> step21(sql::Database& db) {
  if (auto added = add_column_if_missing(db, "books", "sort_pos", "REAL"); !added) {
    return tl::unexpected(added.error());
  }
  return db.exec(kStep21Numbering);
}

base::Result<void> step22(sql::Database& db) {
  struct Column {
    std::string_view name;
    std::string_view definition;
  };
  constexpr std::array<Column, 3> kColumns = {{
      {"kind", "TEXT NOT NULL DEFAULT 'book' CHECK (kind IN ('book', 'comic'))"},
      {"comic_rtl", "INTEGER CHECK (comic_rtl IN (0, 1))"},
      {"comic_pages", "INTEGER CHECK (comic_pages >= 0)"},
  }};
  for (const Column& column : kColumns) {
    if (auto added = add_column_if_missing(db, "books", column.name, column.definition); !added) {
      return tl::unexpected(added.error());
    }
  }
  return db.exec(kStep22Comics);
}

base::Result<void> step23(sql::Database& db) {
  auto added = add_column_if_missing(db, "files", "pdf_reflowable", "INTEGER CHECK (pdf_reflowable IN (0, 1))");
  if (!added) return tl::unexpected(added.error());
  return {};
}

base::Result<void> step24(sql::Database& db) {
  auto added = add_column_if_missing(db, "collections", "book_kind",
                                     "TEXT NOT NULL DEFAULT 'book' CHECK (book_kind IN ('book', 'comic'))");
  if (!added) return tl::unexpected(added.error());
  return db.exec(kStep24Indexes);
}

base::Result<void> step25(sql::Database& db) { return db.exec(kStep25); }

base::Result<void> step26(sql::Database& db) {
  auto added =
      add_column_if_missing(db, "books", "rating", "INTEGER CHECK (rating IS NULL OR (rating >= 1 AND rating <= 10))");
  if (!added) return tl::unexpected(added.error());
  return db.exec(
      "CREATE INDEX IF NOT EXISTS books_by_rating_kind ON books(kind, COALESCE(rating, 0) DESC, title_key, id) "
      "WHERE trashed_at IS NULL;");
}

constexpr std::array<MigrationStep, 26> kSteps = {{
    {1, step1},   {2, step2},   {3, step3},   {4, step4},   {5, step5},   {6, step6},   {7, step7},
    {8, step8},   {9, step9},   {10, step10}, {11, step11}, {12, step12}, {13, step13}, {14, step14},
    {15, step15}, {16, step16}, {17, step17}, {18, step18}, {19, step19}, {20, step20}, {21, step21},
    {22, step22}, {23, step23}, {24, step24}, {25, step25}, {26, step26},
}};

}  // namespace

std::span<const MigrationStep> migration_steps() { return kSteps; }

base::Result<void> run_migration_steps(sql::Database& db, int from, int to) {
  for (const MigrationStep& step : kSteps) {
    if (step.version <= from || step.version > to) continue;
    if (auto done = step.run(db); !done) {
      return base::fail(done.error().code, fmt::format("step {}: {}", step.version, done.error().message));
    }
  }
  return {};
}

base::Result<std::optional<std::string>> read_table_sql(sql::Database& db, std::string_view table) {
  auto query = db.prepare("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?");
  if (!query) return tl::unexpected(query.error());
  query->bind(1, table);
  auto row = query->step();
  if (!row) return tl::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  return query->column_optional_text(0);
}

}  // namespace tarno::schema
