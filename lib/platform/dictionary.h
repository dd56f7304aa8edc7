// The system's dictionary service. The Linux desktop has none that every
// system carries, so a look-up finds no definition; callers answer
// "not found" and keep their own term rules.
#pragma once

#include <optional>
#include <string>

namespace tarno::platform {

// The definition of `term` in the system's dictionaries; nullopt when there
// is none or no dictionary service.
[[nodiscard]] inline std::optional<std::string> dictionary_define(const std::string& term) {
  (void)term;
  return std::nullopt;
}

}  // namespace tarno::platform
