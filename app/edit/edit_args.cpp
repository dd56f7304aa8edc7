#include "app/edit/edit_args.h"

#include <cmath>

#include <fmt/format.h>

namespace tarno::app::edit {
namespace book = ::tarno::book;
using Json = nlohmann::json;

namespace {

template <class T>
using Read = tl::expected<T, std::string>;

std::string type_error(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", v.type_name(), expected);
}

Read<std::string> read_text(const Json& v) {
  if (!v.is_string()) return tl::unexpected(type_error(v, "a string"));
  return v.get<std::string>();
}

Read<std::vector<std::string>> read_texts(const Json& v) {
  if (!v.is_array()) return tl::unexpected(type_error(v, "a sequence"));
  std::vector<std::string> out;
  for (const Json& item : v) {
    auto text = read_text(item);
    if (!text) return tl::unexpected(text.error());
    out.push_back(std::move(*text));
  }
  return out;
}

const Json* member(const Json& object, std::string_view key) {
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

Read<std::string> required_text(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  if (!v) return tl::unexpected(fmt::format("missing field `{}`", key));
  return read_text(*v);
}

Read<book::BookPerson> read_person(const Json& v) {
  if (!v.is_object()) return tl::unexpected(type_error(v, "struct BookPerson"));
  auto name = required_text(v, "name");
  if (!name) return tl::unexpected(name.error());
  auto role = required_text(v, "role");
  if (!role) return tl::unexpected(role.error());
  if (!book::contributor_role_word_valid(*role))
    return tl::unexpected(
        fmt::format("unknown variant `{}`, expected one of `author`, `translator`, `editor`, "
                    "`illustrator`",
                    *role));
  return book::BookPerson{std::move(*name), std::move(*role), std::nullopt};
}

Read<book::BookSeriesRef> read_series(const Json& v) {
  if (!v.is_object()) return tl::unexpected(type_error(v, "struct BookSeriesRef"));
  auto name = required_text(v, "name");
  if (!name) return tl::unexpected(name.error());
  book::BookSeriesRef out{std::move(*name), std::nullopt};
  if (const Json* index = member(v, "index"); index && !index->is_null()) {
    if (!index->is_number()) return tl::unexpected(type_error(*index, "f64"));
    out.index = index->get<double>();
  }
  return out;
}

Read<book::BookIdentifier> read_identifier(const Json& v) {
  if (!v.is_object()) return tl::unexpected(type_error(v, "struct BookIdentifier"));
  auto kind = required_text(v, "kind");
  if (!kind) return tl::unexpected(kind.error());
  auto value = required_text(v, "value");
  if (!value) return tl::unexpected(value.error());
  return book::BookIdentifier{std::move(*kind), std::move(*value)};
}

Read<book::BookOriginal> read_original(const Json& v) {
  if (!v.is_object()) return tl::unexpected(type_error(v, "struct BookOriginal"));
  auto title = required_text(v, "title");
  if (!title) return tl::unexpected(title.error());
  book::BookOriginal out{std::move(*title), std::nullopt};
  if (const Json* language = member(v, "language"); language && !language->is_null()) {
    auto text = read_text(*language);
    if (!text) return tl::unexpected(text.error());
    out.language = std::move(*text);
  }
  return out;
}

Read<book::ReadingStatus> read_status(const Json& v) {
  auto word = read_text(v);
  if (!word) return tl::unexpected(word.error());
  if (*word == "unread") return book::ReadingStatus::unread;
  if (*word == "reading") return book::ReadingStatus::reading;
  if (*word == "finished") return book::ReadingStatus::finished;
  if (*word == "set_aside") return book::ReadingStatus::set_aside;
  return tl::unexpected(
      fmt::format("unknown variant `{}`, expected one of `unread`, `reading`, `finished`, `set_aside`", *word));
}

Read<EditFound> read_found(const Json& v) {
  if (!v.is_object()) return tl::unexpected(type_error(v, "struct BookEditFound"));
  auto addon = required_text(v, "addon");
  if (!addon) return tl::unexpected(addon.error());
  const Json* fields = member(v, "fields");
  if (!fields) return tl::unexpected(std::string("missing field `fields`"));
  auto names = read_texts(*fields);
  if (!names) return tl::unexpected(names.error());
  return EditFound{std::move(*addon), std::move(*names)};
}

template <class T, class F>
Read<std::vector<T>> read_list(const Json& v, F item_reader) {
  if (!v.is_array()) return tl::unexpected(type_error(v, "a sequence"));
  std::vector<T> out;
  for (const Json& item : v) {
    auto read = item_reader(item);
    if (!read) return tl::unexpected(read.error());
    out.push_back(std::move(*read));
  }
  return out;
}

// Reads `key` into `slot` when present and not null; a failure names the key.
template <class T, class F>
bool take(const Json& object, std::string_view key, std::optional<T>& slot, F reader, std::string& error) {
  const Json* v = member(object, key);
  if (!v || v->is_null()) return true;
  auto read = reader(*v);
  if (!read) {
    error = fmt::format("{} (member `{}`)", read.error(), key);
    return false;
  }
  slot = std::move(*read);
  return true;
}

Read<std::optional<int>> read_rating(const Json& v) {
  if (v.is_null()) return std::optional<int>{};
  if (!v.is_number_integer() && !v.is_number_unsigned()) return tl::unexpected(type_error(v, "u8"));
  if (v.is_number_unsigned() ? v.get<std::uint64_t>() > 255
                             : (v.get<std::int64_t>() < 0 || v.get<std::int64_t>() > 255))
    return tl::unexpected(fmt::format("invalid value: integer `{}`, expected u8", v.dump()));
  return std::optional<int>(v.get<int>());
}

bool blank(std::string_view text) {
  // Unicode white space at the ends; a text of nothing else is blank.
  static constexpr std::string_view kSpaces[] = {" ",
                                                 "\t",
                                                 "\n",
                                                 "\r",
                                                 "\v",
                                                 "\f",
                                                 "\xC2\xA0",
                                                 "\xC2\x85",
                                                 "\xE2\x80\x80",
                                                 "\xE2\x80\x81",
                                                 "\xE2\x80\x82",
                                                 "\xE2\x80\x83",
                                                 "\xE2\x80\x84",
                                                 "\xE2\x80\x85",
                                                 "\xE2\x80\x86",
                                                 "\xE2\x80\x87",
                                                 "\xE2\x80\x88",
                                                 "\xE2\x80\x89",
                                                 "\xE2\x80\x8A",
                                                 "\xE2\x80\xA8",
                                                 "\xE2\x80\xA9",
                                                 "\xE2\x80\xAF",
                                                 "\xE2\x81\x9F",
                                                 "\xE3\x80\x80",
                                                 "\xE1\x9A\x80"};
  while (!text.empty()) {
    bool found = false;
    for (std::string_view space : kSpaces) {
      if (text.substr(0, space.size()) == space) {
        text.remove_prefix(space.size());
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

::tarno::edit::ThreeState<std::string> three_state(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (blank(*text)) return std::optional<std::string>{};
  return std::optional<std::string>(*text);
}

}  // namespace

tl::expected<BookEditRequest, std::string> book_edit_from_value(const Json& value) {
  if (!value.is_object()) return tl::unexpected(type_error(value, "struct BookEdit"));
  BookEditRequest r;
  std::string error;
  const bool ok =
      take(value, "title", r.title, read_text, error) && take(value, "subtitle", r.subtitle, read_text, error) &&
      take(value, "description", r.description, read_text, error) &&
      take(value, "publisher", r.publisher, read_text, error) &&
      take(value, "published", r.published, read_text, error) &&
      take(
          value, "favourite", r.favourite,
          [](const Json& v) -> Read<bool> {
            if (!v.is_boolean()) return tl::unexpected(type_error(v, "a boolean"));
            return v.get<bool>();
          },
          error) &&
      take(
          value, "authors", r.authors, [](const Json& v) { return read_list<book::BookPerson>(v, read_person); },
          error) &&
      take(
          value, "series", r.series, [](const Json& v) { return read_list<book::BookSeriesRef>(v, read_series); },
          error) &&
      take(value, "tags", r.tags, read_texts, error) && take(value, "tagsAdd", r.tags_add, read_texts, error) &&
      take(value, "tagsRemove", r.tags_remove, read_texts, error) &&
      take(value, "languages", r.languages, read_texts, error) &&
      take(
          value, "identifiers", r.identifiers,
          [](const Json& v) { return read_list<book::BookIdentifier>(v, read_identifier); }, error) &&
      take(
          value, "renumberFrom", r.renumber_from,
          [](const Json& v) -> Read<double> {
            if (!v.is_number()) return tl::unexpected(type_error(v, "f64"));
            return v.get<double>();
          },
          error) &&
      take(value, "language", r.language, read_text, error) &&
      take(value, "original", r.original, read_original, error) && take(value, "status", r.status, read_status, error);
  if (!ok) return tl::unexpected(error);
  if (const Json* rating = member(value, "rating")) {
    auto read = read_rating(*rating);
    if (!read) return tl::unexpected(fmt::format("{} (member `rating`)", read.error()));
    r.rating = *read;
  }
  std::optional<std::vector<EditFound>> found;
  if (!take(
          value, "found", found, [](const Json& v) { return read_list<EditFound>(v, read_found); }, error))
    return tl::unexpected(error);
  if (found) r.found = std::move(*found);
  return r;
}

std::optional<std::string> edit_found_check(const std::vector<EditFound>& found) {
  if (found.size() > kMaxFound) return "too many entries";
  for (const EditFound& entry : found) {
    if (entry.addon.size() > kMaxFoundAddon || entry.fields.size() > kMaxFoundFields) return "too many entries";
    for (const std::string& field : entry.fields)
      if (field.size() > kMaxFoundField) return "too many entries";
  }
  return std::nullopt;
}

tl::expected<::tarno::edit::MetaEdit, ipc::IpcError> book_edit_validate(const BookEditRequest& r) {
  auto refuse = [](const char* message) { return tl::unexpected(ipc::invalid_request(message)); };
  auto over = [](const std::optional<std::string>& text, std::size_t limit) { return text && text->size() > limit; };
  const std::optional<std::string> original_title = r.original ? r.original->title : std::nullopt;
  const std::optional<std::string> original_language = r.original ? r.original->language : std::nullopt;
  for (const auto* text : {&r.title, &r.subtitle, &r.publisher, &r.published, &original_title, &original_language})
    if (over(*text, kMaxEditText)) return refuse("text too long");
  if (over(r.description, kMaxDescription)) return refuse("text too long");

  auto too_many = [](const auto& list) { return list && list->size() > kMaxEditList; };
  if (too_many(r.authors) || too_many(r.series) || too_many(r.tags) || too_many(r.tags_add) ||
      too_many(r.tags_remove) || too_many(r.languages) || too_many(r.identifiers))
    return refuse("too many entries");

  auto texts_over = [](const std::optional<std::vector<std::string>>& list) {
    if (list)
      for (const auto& t : *list)
        if (t.size() > kMaxEditText) return true;
    return false;
  };
  if (r.authors)
    for (const auto& p : *r.authors)
      if (p.name.size() > kMaxEditText) return refuse("text too long");
  if (r.series)
    for (const auto& s : *r.series)
      if (s.name.size() > kMaxEditText) return refuse("text too long");
  if (texts_over(r.tags) || texts_over(r.tags_add) || texts_over(r.tags_remove) || texts_over(r.languages))
    return refuse("text too long");
  if (r.identifiers)
    for (const auto& i : *r.identifiers)
      if (i.type.size() > kMaxEditText || i.value.size() > kMaxEditText) return refuse("text too long");
  if (r.rating && *r.rating && **r.rating > 10) return refuse("rating out of range");

  ::tarno::edit::MetaEdit e;
  e.title = r.title;
  e.subtitle = three_state(r.subtitle);
  e.description = three_state(r.description);
  e.publisher = three_state(r.publisher);
  e.published = three_state(r.published);
  if (r.rating) e.rating = (!*r.rating || **r.rating == 0) ? std::optional<int>{} : std::optional<int>(**r.rating);
  e.favourite = r.favourite;
  e.authors = r.authors;
  e.series = r.series;
  e.renumber_from = r.renumber_from;
  e.tags = r.tags;
  if (r.tags_add) e.tags_add = *r.tags_add;
  if (r.tags_remove) e.tags_remove = *r.tags_remove;
  e.languages = r.languages;
  e.language = r.language;
  e.identifiers = r.identifiers;
  if (r.original) {
    if (!r.original->title || blank(*r.original->title)) {
      e.original = std::optional<::tarno::book::BookOriginal>{};
    } else {
      ::tarno::book::BookOriginal original = *r.original;
      if (original.language && blank(*original.language)) original.language.reset();
      e.original = std::optional<::tarno::book::BookOriginal>(std::move(original));
    }
  }
  e.status = r.status;
  return e;
}

}  // namespace tarno::app::edit
