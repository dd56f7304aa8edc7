// The other names an author is also known by (a transliteration, a name in
// another language, a pen name): adding one with its cleaning and limits,
// and the small reads of author and series names by id and of an author's
// other names by the author's name.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/error.h"
#include "records/names.h"
#include "sql/sql.h"

namespace tarno::records {

using store::Result;

struct AuthorOtherName {
  std::string name;
  std::string name_key;
  std::optional<std::string> language;
  bool operator==(const AuthorOtherName&) const = default;
};

inline constexpr std::int64_t kMaxOtherNames = 50;

// Cleans the name (invisible and control characters dropped, at most 200
// characters, trimmed) and adds it unless it is empty, repeats the author's
// own name key, is already there, or the author has 50 other names. A
// language is kept only as 1-35 ASCII letters, digits and "-". Gives the
// added row, or none. An unknown author id is an error.
[[nodiscard]] Result<std::optional<AuthorOtherName>> author_names_add(sql::Database& db, std::int64_t author_id,
                                                                      std::string_view name,
                                                                      std::optional<std::string_view> language);

// The name with the characters other names never keep removed, then clipped
// to 200 characters and trimmed.
[[nodiscard]] std::string other_name_clean(std::string_view name);

// "library.invalid" "no such author" when absent.
[[nodiscard]] Result<NameAndSort> author_name_read(sql::Database& db, std::int64_t author_id);
// "library.invalid" "no such series" when absent.
[[nodiscard]] Result<std::string> series_name_get(sql::Database& db, std::int64_t series_id);

struct OtherName {
  std::string name;
  std::optional<std::string> language;
  bool operator==(const OtherName&) const = default;
};
// The other names of the author whose key matches the name, in key order;
// empty for an unknown name.
[[nodiscard]] Result<std::vector<OtherName>> author_other_names_read(sql::Database& db, std::string_view author_name);

}  // namespace tarno::records
