#include "app/books/args.h"

#include <limits>

#include <fmt/format.h>

#include "app/books/selection.h"
#include "app/ipc/command_helpers.h"

namespace tarno::app::books {
namespace book = ::tarno::book;
namespace query = ::tarno::query;
using Json = nlohmann::json;

namespace detail {

std::optional<std::string> int64_problem(const Json& value) {
  if (value.is_number_unsigned()) {
    auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return fmt::format("invalid value: integer `{}`, expected i64", u);
    return std::nullopt;
  }
  if (value.is_number_integer()) return std::nullopt;
  if (value.is_number_float()) return fmt::format("invalid type: floating point `{}`, expected i64", value.dump());
  if (value.is_string()) return fmt::format("invalid type: string {}, expected i64", value.dump());
  if (value.is_boolean()) return fmt::format("invalid type: boolean `{}`, expected i64", value.dump());
  if (value.is_null()) return std::string("invalid type: null, expected i64");
  return fmt::format("invalid type: {}, expected i64", value.is_array() ? "sequence" : "map");
}

}  // namespace detail

namespace {

// The value under `key`; nullptr when absent; the bytes-payload text otherwise.
ArgResult<const Json*> value_of(const ipc::Invocation& inv, std::string_view key) {
  return ipc::detail::arg_value(inv, key);
}

std::string missing(const ipc::Invocation& inv, std::string_view key) {
  return ipc::detail::arg_error(inv, key, fmt::format("command {} missing required key {}", inv.name, key));
}

template <class F>
auto required(const ipc::Invocation& inv, std::string_view key, F read) -> decltype(read(std::declval<const Json&>())) {
  auto value = value_of(inv, key);
  if (!value) return tl::unexpected(value.error());
  if (!*value) return tl::unexpected(missing(inv, key));
  auto out = read(**value);
  if (!out) return tl::unexpected(ipc::detail::arg_error(inv, key, out.error()));
  return out;
}

ArgResult<std::int64_t> read_int(const Json& v) {
  if (auto problem = detail::int64_problem(v)) return tl::unexpected(*problem);
  return v.get<std::int64_t>();
}

}  // namespace

ArgResult<std::int64_t> arg_int(const ipc::Invocation& inv, std::string_view key) {
  return required(inv, key, read_int);
}

ArgResult<std::optional<std::int64_t>> arg_int_optional(const ipc::Invocation& inv, std::string_view key) {
  auto value = value_of(inv, key);
  if (!value) return tl::unexpected(value.error());
  if (!*value || (*value)->is_null()) return std::optional<std::int64_t>{};
  auto out = read_int(**value);
  if (!out) return tl::unexpected(ipc::detail::arg_error(inv, key, out.error()));
  return std::optional<std::int64_t>(*out);
}

ArgResult<std::optional<std::int32_t>> arg_int32_optional(const ipc::Invocation& inv, std::string_view key) {
  auto wide = arg_int_optional(inv, key);
  if (!wide) return tl::unexpected(wide.error());
  if (!*wide) return std::optional<std::int32_t>{};
  if (**wide < std::numeric_limits<std::int32_t>::min() || **wide > std::numeric_limits<std::int32_t>::max())
    return tl::unexpected(
        ipc::detail::arg_error(inv, key, fmt::format("invalid value: integer `{}`, expected i32", **wide)));
  return std::optional<std::int32_t>(static_cast<std::int32_t>(**wide));
}

ArgResult<std::vector<std::int64_t>> arg_ids(const ipc::Invocation& inv, std::string_view key) {
  return required(inv, key, [](const Json& v) -> ArgResult<std::vector<std::int64_t>> {
    if (!v.is_array()) return tl::unexpected(fmt::format("invalid type: {}, expected a sequence", v.type_name()));
    std::vector<std::int64_t> ids;
    ids.reserve(v.size());
    for (const Json& item : v) {
      auto id = read_int(item);
      if (!id) return tl::unexpected(id.error());
      ids.push_back(*id);
    }
    return ids;
  });
}

ArgResult<std::string> arg_text(const ipc::Invocation& inv, std::string_view key) {
  return required(inv, key, [](const Json& v) -> ArgResult<std::string> {
    if (!v.is_string()) return tl::unexpected(fmt::format("invalid type: {}, expected a string", v.type_name()));
    return v.get<std::string>();
  });
}

ArgResult<bool> arg_flag(const ipc::Invocation& inv, std::string_view key) {
  return required(inv, key, [](const Json& v) -> ArgResult<bool> {
    if (!v.is_boolean()) return tl::unexpected(fmt::format("invalid type: {}, expected a boolean", v.type_name()));
    return v.get<bool>();
  });
}

ArgResult<std::optional<book::BookKind>> arg_kind(const ipc::Invocation& inv, std::string_view key) {
  auto value = value_of(inv, key);
  if (!value) return tl::unexpected(value.error());
  if (!*value || (*value)->is_null()) return std::optional<book::BookKind>{};
  const Json* word = *value;
  // The one-member object form {"comic": null} names the same word.
  if (word->is_object() && word->size() == 1 && word->begin()->is_null()) {
    const std::string& k = word->begin().key();
    if (k == "book") return std::optional<book::BookKind>(book::BookKind::book);
    if (k == "comic") return std::optional<book::BookKind>(book::BookKind::comic);
  }
  if (word->is_string()) {
    const auto& s = word->get_ref<const std::string&>();
    if (s == "book") return std::optional<book::BookKind>(book::BookKind::book);
    if (s == "comic") return std::optional<book::BookKind>(book::BookKind::comic);
    return tl::unexpected(
        ipc::detail::arg_error(inv, key, fmt::format("unknown variant `{}`, expected `book` or `comic`", s)));
  }
  return tl::unexpected(
      ipc::detail::arg_error(inv, key, fmt::format("invalid type: {}, expected `book` or `comic`", word->type_name())));
}

ArgResult<query::BookQuery> arg_query(const ipc::Invocation& inv, std::string_view key) {
  return required(inv, key, book_query_from_value);
}

ArgResult<query::BookSelection> arg_selection(const ipc::Invocation& inv, std::string_view key) {
  return required(inv, key, book_selection_from_value);
}

}  // namespace tarno::app::books
