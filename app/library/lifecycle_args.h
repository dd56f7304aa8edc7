// The argument forms of the library lifecycle commands: the fallback names
// (an object {unknownAuthor, untitled} or an array of the two texts), a word
// out of a command's fixed list, and the checks shared by several commands:
// the fallback names check, the absolute path check and the root test.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "app/ipc/invocation.h"
#include "app/ipc/ipc_error.h"
#include "store/library.h"

namespace tarno::app::library {

// The fallback names as the pages send them, before the check.
struct NamesArg {
  std::string unknown_author;
  std::string untitled;
};
// Throws (with a reason naming what was found) for anything but the object
// with both text members or the array of two texts; the argument reader turns
// that into its plain argument-error text.
void from_json(const nlohmann::json& in, NamesArg& out);

inline constexpr std::size_t kMaxFallbackNameBytes = 200;
inline constexpr std::size_t kMaxFolderPathBytes = 4096;

// The cleaned pair; {invalid_request, "fallback names required"} when absent,
// when either text is over 200 bytes, or when either cleans to nothing.
[[nodiscard]] tl::expected<::tarno::store::LibraryNames, ipc::IpcError> library_names_check(
    const std::optional<NamesArg>& names);

// {invalid_request, "not an absolute path"} unless 1 to 4096 bytes starting with "/".
[[nodiscard]] tl::expected<void, ipc::IpcError> absolute_path_check(std::string_view path);

// True when the path, literally or resolved, is the root or has no parent; a
// path that cannot be resolved counts as not a root.
[[nodiscard]] bool path_is_root(const std::filesystem::path& path);

// A required word out of `allowed`: the argument-error text for a missing
// key, a value that is no string, or a word not in the list.
[[nodiscard]] tl::expected<std::string, std::string> arg_word(const ipc::Invocation& inv, std::string_view key,
                                                              std::span<const std::string_view> allowed);

}  // namespace tarno::app::library
