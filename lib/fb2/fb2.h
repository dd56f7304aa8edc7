// What all FictionBook reading shares: the limits record, the failure and
// warning types, and the repaired element tree with its text helpers.
//   std::vector<Fb2Warning> notes;
//   auto root = fb2_repair(bytes, Fb2Limits{}, /*metadata_only=*/true, notes);
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

namespace tarno::fb2 {

struct Fb2Limits {
  std::uint64_t max_file_bytes = 268'435'456;
  std::uint64_t max_entry_bytes = 536'870'912;
  std::uint64_t max_ratio = 100;
  std::uint64_t max_entries = 1'000;
  std::uint64_t max_depth = 128;
  std::uint64_t max_nodes = 4'000'000;
  std::uint64_t max_binary_bytes = 33'554'432;
};

enum class Fb2ErrorKind {
  TooLarge,
  NotFb2,
  ArchiveInvalid,
  ArchiveSuspicious,
  TooDeep,
  TooManyNodes,
  Malformed,
  NoBody,
  Write
};

struct Fb2Error {
  Fb2ErrorKind kind = Fb2ErrorKind::Malformed;
  std::string message;  // Malformed: the first tokenizer error; Write: the cause
  bool operator==(const Fb2Error&) const = default;
};

// "fb2.too_large", "fb2.not_fb2", ... "fb2.write".
[[nodiscard]] std::string_view fb2_error_code(Fb2ErrorKind kind);

template <class T>
using Fb2Result = tl::expected<T, Fb2Error>;

enum class Fb2WarningKind {
  EncodingGuessed,
  EncodingOverridden,
  BytesReplaced,
  MarkupRepaired,
  TagsRepaired,
  ParseErrorsSkipped,
  BinarySkipped,
  ImageMissing,
  LinkTargetMissing
};

struct Fb2Warning {
  Fb2WarningKind kind;
  std::string text;         // used encoding, or the id
  std::string declared;     // EncodingOverridden: the label as written
  std::uint64_t count = 0;  // ParseErrorsSkipped
  bool operator==(const Fb2Warning&) const = default;
};

struct Fb2Node;

struct Fb2Attribute {
  std::string name;  // local name
  std::string value;
  bool operator==(const Fb2Attribute&) const = default;
};

struct Fb2Element {
  std::string name;  // local name, case kept
  std::vector<Fb2Attribute> attributes;
  std::vector<Fb2Node> children;

  // The value of the first attribute named exactly `attr`, or null.
  [[nodiscard]] const std::string* attribute(std::string_view attr) const;
  // The first child element named exactly `child`, or null.
  [[nodiscard]] const Fb2Element* child(std::string_view child_name) const;
};

struct Fb2Node {
  std::variant<Fb2Element, std::string> value;
};

using Fb2Skip = std::function<bool(const Fb2Element&)>;

// Appends the element's text: inline elements as they are, other child
// elements with a space before and after; elements `skip` accepts left out.
void fb2_collect_text(const Fb2Element& element, const Fb2Skip& skip, std::string& out);

// The element's text with runs of white space made single spaces, trimmed.
[[nodiscard]] std::string fb2_node_text(const Fb2Element& element, const Fb2Skip& skip = {});

// Builds the element tree from repaired text (UTF-8). Errors: TooDeep,
// TooManyNodes, Malformed (nothing usable), NotFb2 (no root element).
[[nodiscard]] Fb2Result<Fb2Element> fb2_tree_build(std::string_view text, const Fb2Limits& limits, bool metadata_only,
                                                   std::vector<Fb2Warning>& warnings);

}  // namespace tarno::fb2
