#include "store/schema_probes.h"

#include <unicode/utf8.h>

#include "store/library_settings.h"

namespace tarno::store {
namespace {

constexpr std::string_view kLiveIndex = "CREATE INDEX books_live ON books(id) WHERE trashed_at IS NULL";
constexpr std::string_view kLiveKindIndex = "CREATE INDEX books_live_kind ON books(kind, id) WHERE trashed_at IS NULL";
constexpr std::string_view kFavouritesKindIndex =
    "CREATE INDEX books_favourites_kind ON books(kind, id) WHERE favourite = 1 AND trashed_at IS NULL";

bool is_white(UChar32 c) {
  return (c >= 9 && c <= 13) || c == ' ' || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string normal_form(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  for (size_t at; (at = lower.find("if not exists")) != std::string::npos;) lower.erase(at, 13);
  std::string out;
  out.reserve(lower.size());
  int32_t i = 0;
  const auto length = static_cast<int32_t>(lower.size());
  while (i < length) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(lower.data(), i, length, c);
    if (c >= 0 && is_white(c)) continue;
    out.append(lower, static_cast<size_t>(start), static_cast<size_t>(i - start));
  }
  return out;
}

Result<bool> column_test(sql::Database& db, std::string_view table, std::string_view column) {
  return column_exists(db, table, column);
}

Result<bool> index_test(sql::Database& db, std::string_view name, std::optional<std::string_view> expected) {
  auto stored = read_index_sql(db, name);
  if (!stored) return fail(stored.error());
  if (!stored->has_value()) return false;
  if (!expected) return true;
  const std::optional<std::string>& definition = stored->value();
  return definition.has_value() && index_definitions_match(*definition, *expected);
}

Result<bool> run_test(sql::Database& db, SchemaFeature feature) {
  switch (feature) {
    case SchemaFeature::books_kind:
      return column_test(db, "books", "kind");
    case SchemaFeature::files_has_cover:
      return column_test(db, "files", "has_cover");
    case SchemaFeature::books_sort_pos:
      return column_test(db, "books", "sort_pos");
    case SchemaFeature::collections_book_kind:
      return column_test(db, "collections", "book_kind");
    case SchemaFeature::title_kind_index:
      return index_test(db, "books_by_title_kind", std::nullopt);
    case SchemaFeature::books_rating: {
      auto kind = column_test(db, "books", "kind");
      if (!kind || !*kind) return kind;
      return column_test(db, "books", "rating");
    }
    case SchemaFeature::live_index:
      return index_test(db, "books_live", kLiveIndex);
    case SchemaFeature::live_kind_index:
      return index_test(db, "books_live_kind", kLiveKindIndex);
    case SchemaFeature::favourites_kind_index:
      return index_test(db, "books_favourites_kind", kFavouritesKindIndex);
  }
  return false;
}

}  // namespace

bool index_definitions_match(std::string_view stored, std::string_view expected) {
  return normal_form(stored) == normal_form(expected);
}

Result<SchemaFeatures> probe_schema_features(sql::Database& db) {
  SchemaFeatures features;
  const std::pair<SchemaFeature, bool*> fields[] = {
      {SchemaFeature::books_kind, &features.books_kind},
      {SchemaFeature::files_has_cover, &features.files_has_cover},
      {SchemaFeature::books_sort_pos, &features.books_sort_pos},
      {SchemaFeature::collections_book_kind, &features.collections_book_kind},
      {SchemaFeature::title_kind_index, &features.title_kind_index},
      {SchemaFeature::books_rating, &features.books_rating},
      {SchemaFeature::live_index, &features.live_index},
      {SchemaFeature::live_kind_index, &features.live_kind_index},
      {SchemaFeature::favourites_kind_index, &features.favourites_kind_index},
  };
  for (const auto& [feature, flag] : fields) {
    auto present = run_test(db, feature);
    if (!present) return fail(present.error());
    *flag = *present;
  }
  return features;
}

bool probe_schema_feature(sql::Database& db, SchemaFeature feature) {
  auto present = run_test(db, feature);
  return present && *present;
}

Result<SchemaFeatures> SchemaFeaturesSlot::get_or_probe(sql::Database& db) {
  if (auto known = peek()) return *known;
  // The probe runs outside the lock; when two threads race, the first
  // stored result wins and both answer with it.
  auto probed = probe_schema_features(db);
  if (!probed) return probed;
  std::lock_guard guard(mutex_);
  if (!value_) value_ = *probed;
  return *value_;
}

std::optional<SchemaFeatures> SchemaFeaturesSlot::peek() const {
  std::lock_guard guard(mutex_);
  return value_;
}

bool LazySchemaFeatures::has(SchemaFeature feature) {
  std::optional<bool>& known = known_[static_cast<size_t>(feature)];
  if (!known) known = probe_schema_feature(db_, feature);
  return *known;
}

Result<bool> read_mcp_share_text(Library& library) {
  auto value = library_setting_read(library.writer(), "mcp_share_text");
  if (!value) return fail(value.error());
  return value->has_value() && **value == "1";
}

Result<void> mcp_share_text_store(Library& library, bool share) {
  if (auto writable = library.require_writable(); !writable) return writable;
  return library_setting_write(library.writer(), "mcp_share_text", share ? "1" : "0");
}

}  // namespace tarno::store
