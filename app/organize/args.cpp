#include "app/organize/args.h"

#include <array>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "app/ipc/command_helpers.h"

namespace tarno::app::organize {
namespace query = ::tarno::query;
using Json = nlohmann::json;

ArgResult<std::optional<std::string>> arg_text_optional(const ipc::Invocation& inv, std::string_view key) {
  auto value = ipc::detail::arg_value(inv, key);
  if (!value) return tl::unexpected(value.error());
  if (!*value || (*value)->is_null()) return std::optional<std::string>();
  if (!(*value)->is_string())
    return tl::unexpected(
        ipc::detail::arg_error(inv, key, fmt::format("invalid type: {}, expected a string", (*value)->type_name())));
  return std::optional<std::string>((*value)->get<std::string>());
}

ArgResult<std::optional<std::int64_t>> arg_cloth(const ipc::Invocation& inv, std::string_view key) {
  auto value = books::arg_int_optional(inv, key);
  if (!value || !*value) return value;
  if (**value < 0 || **value > 255)
    return tl::unexpected(
        ipc::detail::arg_error(inv, key, fmt::format("invalid value: integer `{}`, expected u8", **value)));
  return value;
}

ArgResult<query::BookMergePick> arg_pick(const ipc::Invocation& inv, std::string_view key) {
  auto value = ipc::detail::arg_value(inv, key);
  if (!value) return tl::unexpected(value.error());
  if (!*value)
    return tl::unexpected(
        ipc::detail::arg_error(inv, key, fmt::format("command {} missing required key {}", inv.name, key)));
  const Json& object = **value;
  if (!object.is_object())
    return tl::unexpected(ipc::detail::arg_error(
        inv, key, fmt::format("invalid type: {}, expected struct BookMergePick", object.type_name())));
  query::BookMergePick pick;
  const std::array<std::pair<std::string_view, std::uint32_t*>, 8> fields = {{
      {"title", &pick.title},
      {"authors", &pick.authors},
      {"series", &pick.series},
      {"publisher", &pick.publisher},
      {"published", &pick.published},
      {"isbn", &pick.isbn},
      {"description", &pick.description},
      {"cover", &pick.cover},
  }};
  for (const auto& [name, slot] : fields) {
    auto it = object.find(std::string(name));
    if (it == object.end()) continue;
    const bool whole = it->is_number_unsigned() || (it->is_number_integer() && it->get<std::int64_t>() >= 0);
    if (!whole || it->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
      return tl::unexpected(
          ipc::detail::arg_error(inv, key, fmt::format("invalid value: {} `{}`, expected u32", name, it->dump())));
    *slot = static_cast<std::uint32_t>(it->get<std::uint64_t>());
  }
  return pick;
}

}  // namespace tarno::app::organize
