// Notes sync run. Invariants:
//   1. A file is written only when it is absent, or a regular file whose
//      text reads as UTF-8 and is managed or owned by the book's uid.
//   2. Nothing is written or read through a symbolic link inside the folder.
//   3. A note is removed only after the book's new note is written, and only
//      when it still carries the book's uid.
//
//   folder check -> books with annotations -> scan (folder, subfolders)
//   -> per book: name choice -> compose (note_file_content) -> unchanged?
//      -> atomic_write_file -> old note removed -> counts
#include "reading/notes_sync.h"

#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <vector>

#include <fcntl.h>
#include <unistd.h>
#include <unicode/utf8.h>

#include "base/ascii.h"
#include "base/atomic_file.h"
#include "base/utf8.h"
#include "query/query_rows.h"
#include "reading/note_content.h"
#include "records/book_record.h"
#include "records/person_names.h"
#include "store/fsutil.h"
#include "store/sanitize.h"
#include "store/statement_cache.h"
#include "textkey/case.h"
#include "textkey/unicode_text.h"

namespace tarno::reading {
namespace {

namespace fs = std::filesystem;
using store::LibraryError;

constexpr std::string_view kSeparator = " \xE2\x80\x94 ";  // space, em dash, space
constexpr std::size_t kMaxNameAttempts = 10'000;

std::optional<std::string> read_note_text(const fs::path& path) {
  auto bytes = base::read_file(path, kMaxNoteBytes);
  if (!bytes || !base::valid_utf8(*bytes)) return std::nullopt;
  return std::move(*bytes);
}

enum class OnDisk : std::uint8_t { absent, regular, other };
OnDisk on_disk(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec || st.type() == fs::file_type::not_found) return OnDisk::absent;
  return st.type() == fs::file_type::regular ? OnDisk::regular : OnDisk::other;
}

bool plain_folder_or_absent(const fs::path& path) {
  std::error_code ec;
  const fs::file_type type = fs::symlink_status(path, ec).type();
  return type == fs::file_type::not_found || type == fs::file_type::directory;
}

bool is_md_name(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  return base::ascii_lower(name.substr(dot + 1)) == "md";
}

fs::path relative_of(const std::optional<std::string>& subfolder, const std::string& file_name) {
  return subfolder ? fs::path(*subfolder) / file_name : fs::path(file_name);
}

// Calls f(entry) for at most `limit` entries in listing order; errors end the listing.
template <class F>
void each_entry(const fs::path& folder, std::size_t limit, F&& f) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  for (std::size_t seen = 0; !ec && it != fs::directory_iterator() && seen < limit; ++seen) {
    f(*it);
    it.increment(ec);
  }
}

bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa {};
  struct stat sb {};
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The name with ASCII letter case swapped; none when it has no ASCII letter.
std::optional<std::string> case_swapped(std::string name) {
  bool letter = false;
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
      letter = true;
    } else if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
      letter = true;
    }
  }
  if (!letter) return std::nullopt;
  return name;
}

struct Book {
  NoteBook note;
  std::string subfolder;  // empty: the notes folder itself
  std::string base;
};

std::optional<std::string> first_isbn(const std::vector<records::Identifier>& identifiers) {
  for (const auto& id : identifiers) {
    const std::string type = base::ascii_lower(id.type);
    if (type == "isbn13" || type == "isbn") return id.value;
  }
  return std::nullopt;
}

NoteBook note_book_of(const records::BookRecord& record, std::vector<Annotation> annotations) {
  NoteBook b;
  b.id = record.id;
  b.uid = record.uid;
  b.title = record.meta.title;
  for (const auto& person : record.meta.people)
    if (person.role == "author") b.authors.push_back(records::natural_person_name(person.name));
  if (!record.meta.series.empty()) {
    b.series = record.meta.series.front().name;
    b.series_index = record.meta.series.front().index;
  }
  b.isbn = first_isbn(record.meta.identifiers);
  b.tags = record.meta.tags;
  if (record.reading) b.status = std::string(records::reading_status_text(record.reading->status));
  b.rating = record.meta.rating;
  b.annotations = std::move(annotations);
  return b;
}

Book placed(NoteBook note, bool group_by_author) {
  const std::string title = note_file_stem(note.title, "Untitled", 180);
  const std::string author = note.authors.empty() ? "Unknown" : note_file_stem(note.authors.front(), "Unknown", 120);
  Book out{std::move(note), {}, {}};
  if (group_by_author) {
    out.subfolder = author;
    out.base = title;
    return out;
  }
  out.base = truncate_at_char_boundary(author + std::string(kSeparator) + title, 180);
  if (out.base.empty()) out.base = "Untitled";
  if (store::is_reserved_device_name(out.base)) out.base = "_" + out.base;
  return out;
}

std::string attempt_name(const std::string& base, std::int64_t id, std::size_t n) {
  if (n == 0) return base;
  if (n == 1) return base + " (" + std::to_string(id) + ")";
  return base + " (" + std::to_string(id) + "-" + std::to_string(n) + ")";
}

class Run {
 public:
  Run(sql::Database& db, const NotesSyncOptions& options) : db_(db), options_(options) {}

  Result<NotesSyncCounts> go() {
    std::error_code ec;
    if (!fs::is_directory(options_.folder, ec) || ec) return tl::unexpected(LibraryError::not_found());
    auto books = annotated_books();
    if (!books) return tl::unexpected(books.error());
    indexes_.fold_case = notes_folder_folds_case(options_.folder);
    scan();
    for (std::int64_t id : *books)
      if (auto done = sync_book(id); !done) return tl::unexpected(done.error());
    return counts_;
  }

 private:
  Result<std::vector<std::int64_t>> annotated_books() {
    std::vector<std::int64_t> ids;
    auto exists = annotations_table_exists(db_);
    if (!exists) return tl::unexpected(exists.error());
    if (!*exists) return ids;
    auto st = store::prepare_cached(db_,
                                    "SELECT DISTINCT a.book_id FROM annotations a JOIN books b ON b.id = a.book_id\n"
                                    "WHERE b.trashed_at IS NULL ORDER BY a.book_id");
    if (!st) return tl::unexpected(st.error());
    while (true) {
      auto row = query::step_row(db_, *st);
      if (!row) return tl::unexpected(row.error());
      if (!*row) return ids;
      ids.push_back(st->column_int(0));
    }
  }

  void scan() {
    notes_folder_scan(options_.folder, std::nullopt, indexes_);
    each_entry(options_.folder, kNotesSubfolders, [&](const fs::directory_entry& entry) {
      std::error_code ec;
      if (!entry.is_directory(ec) || entry.is_symlink(ec)) return;
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.front() == '.' || !base::valid_utf8(name)) return;
      notes_folder_scan(entry.path(), name, indexes_);
    });
  }

  std::string key(const fs::path& p) const { return note_path_key(p, indexes_.fold_case); }

  // Whether the book may take the file at `relative`: absent, managed, or owned by its uid.
  bool may_take(const fs::path& relative, const std::string& relative_key, const std::string& uid) {
    auto known = indexes_.by_name.find(relative_key);
    NoteFileState state;
    if (known != indexes_.by_name.end()) {
      state = known->second;
    } else {
      // Not seen by the scan (past its limit, or made meanwhile): judged the same way now.
      const fs::path full = options_.folder / relative;
      const OnDisk kind = on_disk(full);
      if (kind == OnDisk::absent) return true;
      if (kind == OnDisk::other) return false;
      auto text = read_note_text(full);
      if (!text) return false;
      state = note_file_state(*text);
    }
    if (state.kind == NoteFileKind::managed) return true;
    return state.kind == NoteFileKind::owned && state.uid == uid;
  }

  std::optional<fs::path> choose(const Book& book) {
    const std::optional<std::string> sub =
        book.subfolder.empty() ? std::nullopt : std::optional<std::string>(book.subfolder);
    for (std::size_t n = 0; n < kMaxNameAttempts; ++n) {
      const fs::path relative = relative_of(sub, attempt_name(book.base, book.note.id, n) + ".md");
      const std::string k = key(relative);
      if (!may_take(relative, k, book.note.uid) || claimed_.count(k) > 0) continue;
      claimed_.insert(k);
      return relative;
    }
    return std::nullopt;
  }

  // The note the book's uid was found in, when it is elsewhere and still there.
  std::optional<NoteLocation> old_note(const Book& book, const fs::path& full) {
    if (book.note.uid.empty()) return std::nullopt;
    auto found = indexes_.by_uid.find(book.note.uid);
    if (found == indexes_.by_uid.end()) return std::nullopt;
    NoteLocation old = std::move(found->second);
    indexes_.by_uid.erase(found);
    const std::string old_key = key(old.full);
    if (old_key == key(full) || kept_.count(old_key) > 0 || on_disk(old.full) != OnDisk::regular) return std::nullopt;
    if (on_disk(full) != OnDisk::absent) return std::nullopt;
    return old;
  }

  void skip(const Book& book, std::string_view why) {
    std::fprintf(stderr, "notes sync: book %lld skipped: %.*s\n", static_cast<long long>(book.note.id),
                 static_cast<int>(why.size()), why.data());
  }

  Result<void> sync_book(std::int64_t id) {
    auto annotations = annotations_of_book(db_, id);
    if (!annotations) return tl::unexpected(annotations.error());
    if (annotations->empty()) return {};
    auto record = records::read_book(db_, id);
    if (!record && record.error().kind == store::LibraryErrorKind::not_found) return {};
    if (!record) return tl::unexpected(record.error());
    counts_.total_notes += annotations->size();
    const Book book = placed(note_book_of(*record, std::move(*annotations)), options_.group_by_author);
    if (!book.subfolder.empty() && !plain_folder_or_absent(options_.folder / book.subfolder)) {
      skip(book, "its author folder is a link or a file");
      return {};
    }
    const std::optional<fs::path> relative = choose(book);
    if (!relative) {
      skip(book, "no free note name");
      return {};
    }
    const fs::path full = options_.folder / *relative;
    std::error_code ec;
    fs::create_directories(full.parent_path(), ec);
    if (ec) return tl::unexpected(store::library_error_from_io(ec));
    const std::optional<NoteLocation> old = old_note(book, full);
    std::optional<std::string> existing = read_note_text(full);
    if (!existing && on_disk(full) != OnDisk::absent) {
      skip(book, "its note file cannot be read");
      return {};
    }
    const bool read_here = existing.has_value();
    if (!existing && old) existing = read_note_text(old->full);
    const std::string text = note_file_content(existing, book.note, options_.front_matter, options_.wiki_links);
    if (!old && read_here && text == *existing) {
      kept_.insert(key(full));
      ++counts_.unchanged;
      return {};
    }
    if (auto written = store::atomic_write_file(full, text); !written) return written;
    kept_.insert(key(full));
    if (old) remove_old(*old, book.note.uid);
    ++counts_.synced;
    return {};
  }

  void remove_old(const NoteLocation& old, const std::string& uid) {
    auto text = read_note_text(old.full);
    if (!text || note_file_uid(*text) != uid) return;
    std::error_code ec;
    if (!fs::remove(old.full, ec) || ec) return;
    indexes_.by_name.erase(old.relative_key);
    const fs::path parent = old.full.parent_path();
    if (!same_file(parent, options_.folder)) fs::remove(parent, ec);  // only an empty folder goes
  }

  sql::Database& db_;
  const NotesSyncOptions& options_;
  NoteIndexes indexes_;
  std::set<std::string> claimed_;
  std::set<std::string> kept_;
  NotesSyncCounts counts_;
};

}  // namespace

Result<NotesSyncCounts> notes_sync_write(sql::Database& db, const NotesSyncOptions& options) {
  Run run(db, options);
  return run.go();
}

NoteFileState note_file_state(std::string_view text) {
  if (auto uid = note_file_uid(text)) return NoteFileState{NoteFileKind::owned, std::move(*uid)};
  if (text.find(kNoteStartMarker) != std::string_view::npos) return NoteFileState{NoteFileKind::managed, {}};
  return NoteFileState{};
}

void notes_folder_scan(const fs::path& folder, const std::optional<std::string>& subfolder, NoteIndexes& indexes) {
  each_entry(folder, kNotesFolderEntries, [&](const fs::directory_entry& entry) {
    std::error_code ec;
    if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) return;
    const std::string name = entry.path().filename().string();
    if (!is_md_name(name)) return;
    const std::string relative_key = note_path_key(relative_of(subfolder, name), indexes.fold_case);
    const std::optional<std::string> text = read_note_text(entry.path());
    const NoteFileState state = text ? note_file_state(*text) : NoteFileState{};
    if (state.kind == NoteFileKind::owned)
      indexes.by_uid.try_emplace(state.uid, NoteLocation{entry.path(), relative_key});
    indexes.by_name.try_emplace(relative_key, state);
  });
}

bool notes_folder_folds_case(const fs::path& folder) {
  std::optional<bool> answer;
  each_entry(folder, kNotesFolderEntries, [&](const fs::directory_entry& entry) {
    if (answer) return;
    const auto swapped = case_swapped(entry.path().filename().string());
    if (!swapped) return;
    const fs::path other = folder / *swapped;
    std::error_code ec;
    answer = fs::exists(fs::symlink_status(other, ec)) && same_file(entry.path(), other);
  });
  if (answer) return *answer;
  // An empty folder: a probe file of the temporary-name form, removed at once.
  const fs::path probe = folder / store::partial_temp_name();
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  const bool folds = same_file(probe, folder / *case_swapped(probe.filename().string()));
  std::error_code ec;
  fs::remove(probe, ec);
  return folds;
}

std::string truncate_at_char_boundary(std::string_view text, std::size_t max_bytes) {
  std::size_t end = 0;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t i = 0;
  while (i < n) {
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    if (static_cast<std::size_t>(i) > max_bytes) break;
    end = static_cast<std::size_t>(i);
  }
  std::string_view cut = text.substr(0, end);
  while (!cut.empty() && (cut.back() == '.' || cut.back() == ' ')) cut.remove_suffix(1);
  return std::string(cut);
}

std::string note_file_stem(std::string_view text, std::string_view fallback, std::size_t max_bytes) {
  constexpr std::string_view kForbidden = "\"*/:<>?\\|";
  std::string blanked;
  const std::string_view trimmed = textkey::detail::trim_white_space(text);
  const auto* s = reinterpret_cast<const std::uint8_t*>(trimmed.data());
  const auto n = static_cast<std::int32_t>(trimmed.size());
  std::int32_t i = 0;
  std::string word;
  std::vector<std::string> words;
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(s, i, n, c);
    const bool control = c >= 0 && (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F));
    const bool forbidden = c >= 0 && c < 0x80 && kForbidden.find(static_cast<char>(c)) != std::string_view::npos;
    if (control || forbidden || (c >= 0 && textkey::detail::is_white_space(c))) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += trimmed.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  for (std::size_t w = 0; w < words.size(); ++w) blanked += (w > 0 ? " " : "") + words[w];
  std::string_view core = blanked;
  while (!core.empty() && (core.front() == '.' || core.front() == ' ')) core.remove_prefix(1);
  while (!core.empty() && (core.back() == '.' || core.back() == ' ')) core.remove_suffix(1);
  std::string stem = truncate_at_char_boundary(core, max_bytes);
  if (stem.empty()) return std::string(fallback);
  if (store::is_reserved_device_name(stem)) return "_" + stem;
  return stem;
}

std::string note_path_key(const fs::path& path, bool fold_case) {
  std::string key;
  bool first = true;
  for (const fs::path& part : path) {
    std::string text = part.string();
    if (text.empty() || text == ".") continue;
    if (fold_case) text = textkey::unicode_lower(text);
    if (!first) key += '/';
    key += text;
    first = false;
  }
  return key;
}

}  // namespace tarno::reading
