#include "records/other_names.h"

#include <unicode/utf16.h>

#include "store/library_settings.h"
#include "textkey/unicode_text.h"

#include <fmt/format.h>

namespace tarno::records {
using namespace ::tarno::store;
}  // namespace tarno::records

namespace tarno::records {
namespace {

namespace tk = textkey::detail;

constexpr std::size_t kMaxOtherNameChars = 200;
constexpr std::size_t kMaxLanguageChars = 35;

struct Range {
  UChar32 first, last;
};

// Characters that make names look equal while differing, or carry nothing
// visible: controls, format and filler characters.
constexpr Range kDropped[] = {
    {0x0000, 0x001F},   {0x007F, 0x009F},   {0x00AD, 0x00AD},   {0x0600, 0x0605},   {0x061C, 0x061C},
    {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},   {0x115F, 0x1160},
    {0x3164, 0x3164},   {0xFFA0, 0xFFA0},   {0x17B4, 0x17B5},   {0x180E, 0x180E},   {0x200B, 0x200F},
    {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},   {0x2028, 0x2029},   {0x2800, 0x2800},
    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFD},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD}, {0x13430, 0x1343F},
    {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0000, 0xE007F},
};

bool dropped(UChar32 c) {
  for (const Range& r : kDropped) {
    if (c >= r.first && c <= r.last) return true;
  }
  return false;
}

std::optional<std::string> clean_language(std::optional<std::string_view> language) {
  if (!language) return std::nullopt;
  std::string text = trim_nfc(*language);
  if (text.empty() || text.size() > kMaxLanguageChars) return std::nullopt;
  for (char ch : text) {
    const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '-';
    if (!ok) return std::nullopt;
  }
  return text;
}

}  // namespace

std::string other_name_clean(std::string_view name) {
  const std::u16string nfc = tk::to_nfc_utf16(name);
  std::string kept;
  std::size_t count = 0;
  std::size_t i = 0;
  while (i < nfc.size() && count < kMaxOtherNameChars) {
    UChar32 c = 0;
    U16_NEXT(nfc.data(), i, nfc.size(), c);
    if (dropped(c)) continue;
    tk::append_utf8(kept, c);
    ++count;
  }
  return trim_nfc(kept);
}

Result<std::optional<AuthorOtherName>> author_names_add(sql::Database& db, std::int64_t author_id,
                                                        std::string_view name,
                                                        std::optional<std::string_view> language) {
  AuthorOtherName row;
  row.name = other_name_clean(name);
  if (row.name.empty()) return std::optional<AuthorOtherName>();
  row.name_key = name_fold(row.name);
  auto author = db.prepare(
      "SELECT name_key, (SELECT count(*) FROM author_names WHERE author_id = ?1) FROM authors WHERE id = ?1");
  if (!author) return fail(sql_error(db, author.error()));
  author->bind(1, author_id);
  auto found = author->step();
  if (!found) return fail(sql_error(db, found.error()));
  if (!*found) return fail(LibraryError::internal(fmt::format("no author {}", author_id)));
  if (author->column_text(0) == row.name_key || author->column_int(1) >= kMaxOtherNames) {
    return std::optional<AuthorOtherName>();
  }
  row.language = clean_language(language);
  auto insert = db.prepare(
      "INSERT INTO author_names(author_id, name, name_key, language) VALUES (?1, ?2, ?3, ?4) "
      "ON CONFLICT(author_id, name_key) DO NOTHING");
  if (!insert) return fail(sql_error(db, insert.error()));
  insert->bind(1, author_id).bind(2, row.name).bind(3, row.name_key).bind(4, row.language);
  if (auto r = insert->run(); !r) return fail(sql_error(db, r.error()));
  if (db.changes() != 1) return std::optional<AuthorOtherName>();
  return std::optional<AuthorOtherName>(std::move(row));
}

Result<NameAndSort> author_name_read(sql::Database& db, std::int64_t author_id) {
  auto st = db.prepare("SELECT name, sort FROM authors WHERE id = ?1");
  if (!st) return fail(sql_error(db, st.error()));
  st->bind(1, author_id);
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  if (!*row) return fail(LibraryError::invalid("no such author"));
  return NameAndSort{st->column_text(0), st->column_optional_text(1)};
}

Result<std::string> series_name_get(sql::Database& db, std::int64_t series_id) {
  auto st = db.prepare("SELECT name FROM series WHERE id = ?1");
  if (!st) return fail(sql_error(db, st.error()));
  st->bind(1, series_id);
  auto row = st->step();
  if (!row) return fail(sql_error(db, row.error()));
  if (!*row) return fail(LibraryError::invalid("no such series"));
  return st->column_text(0);
}

Result<std::vector<OtherName>> author_other_names_read(sql::Database& db, std::string_view author_name) {
  auto st = db.prepare(
      "SELECT n.name, n.language FROM author_names n JOIN authors a ON a.id = n.author_id WHERE a.name_key = ?1 "
      "ORDER BY n.name_key");
  if (!st) return fail(sql_error(db, st.error()));
  st->bind(1, name_fold(trim_nfc(author_name)));
  std::vector<OtherName> out;
  while (true) {
    auto row = st->step();
    if (!row) return fail(sql_error(db, row.error()));
    if (!*row) return out;
    out.push_back(OtherName{st->column_text(0), st->column_optional_text(1)});
  }
}

}  // namespace tarno::records
