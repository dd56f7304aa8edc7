#include "app/library/lifecycle_args.h"

#include <stdexcept>

#include <fmt/format.h>

#include "app/ipc/command_helpers.h"
#include "query/merge.h"

namespace tarno::app::library {
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

[[noreturn]] void names_refused(const Json& in) {
  throw std::invalid_argument(fmt::format(
      "invalid type: {}, expected an object with the text members unknownAuthor and untitled", in.type_name()));
}

std::string text_member(const Json& in, const char* key) {
  auto it = in.find(key);
  if (it == in.end()) throw std::invalid_argument(fmt::format("missing field `{}`", key));
  if (!it->is_string())
    throw std::invalid_argument(fmt::format("invalid type: {} for `{}`, expected a string", it->type_name(), key));
  return it->get<std::string>();
}

}  // namespace

void from_json(const Json& in, NamesArg& out) {
  if (in.is_object()) {
    out.unknown_author = text_member(in, "unknownAuthor");
    out.untitled = text_member(in, "untitled");
    return;
  }
  if (in.is_array()) {
    if (in.size() != 2 || !in[0].is_string() || !in[1].is_string())
      throw std::invalid_argument("invalid value: expected an array of two strings");
    out.unknown_author = in[0].get<std::string>();
    out.untitled = in[1].get<std::string>();
    return;
  }
  names_refused(in);
}

tl::expected<::tarno::store::LibraryNames, ipc::IpcError> library_names_check(const std::optional<NamesArg>& names) {
  auto refused = tl::unexpected(ipc::invalid_request("fallback names required"));
  if (!names) return refused;
  if (names->unknown_author.size() > kMaxFallbackNameBytes || names->untitled.size() > kMaxFallbackNameBytes)
    return refused;
  auto cleaned = ::tarno::query::fallback_names_clean(names->unknown_author, names->untitled);
  if (!cleaned) return refused;
  return *cleaned;
}

tl::expected<void, ipc::IpcError> absolute_path_check(std::string_view path) {
  if (path.empty() || path.size() > kMaxFolderPathBytes || path.front() != '/')
    return tl::unexpected(ipc::invalid_request("not an absolute path"));
  return {};
}

bool path_is_root(const fs::path& path) {
  auto is_root = [](const fs::path& p) { return p == p.root_path() || !p.has_parent_path() || p.parent_path() == p; };
  if (is_root(path.lexically_normal())) return true;
  std::error_code ec;
  fs::path real = fs::canonical(path, ec);
  return !ec && is_root(real);
}

tl::expected<std::string, std::string> arg_word(const ipc::Invocation& inv, std::string_view key,
                                                std::span<const std::string_view> allowed) {
  auto word = ipc::arg<std::string>(inv, key);
  if (!word) return word;
  for (std::string_view w : allowed)
    if (*word == w) return word;
  std::string list;
  for (std::size_t i = 0; i < allowed.size(); ++i) list += fmt::format("{}`{}`", i ? ", " : "", allowed[i]);
  return tl::unexpected(
      ipc::detail::arg_error(inv, key, fmt::format("unknown variant `{}`, expected one of {}", *word, list)));
}

}  // namespace tarno::app::library
