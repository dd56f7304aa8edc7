// Finds where the elements of the root's "devices" and "jobs" lists lie in
// the text of devices.json without building a document, so that a large file
// can be parsed element by element on several threads with small parsers
// instead of one parser holding the whole file.
//
//   auto split = json_split_lists(text, 8);
//   if (split) parse(split->skeleton), then each split->lists[k].elements[i]
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarno::devices {

// A range of the text: [begin, end).
struct TextSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

struct SplitList {
  std::size_t member = 0;  // position of the list among the root's members, from 0
  bool jobs = false;       // the "jobs" list, else the "devices" list
  std::vector<TextSpan> elements;
};

struct JsonSplit {
  std::vector<SplitList> lists;
  // The text with every element of those lists replaced by "0": the root as
  // the file has it, small enough for one parse.
  std::string skeleton;
};

// Splits `text` at the elements of every root member written "devices" or
// "jobs" (exactly those bytes, no escapes) whose value is a list, as this
// program lays them out: each element opens on a line of four blanks and "{"
// and closes on a line of four blanks and "}". The lines are searched in up
// to `threads` pieces at once.
// Answers nothing when the text is not laid out so (no such lines, a marked
// object that is not directly in one of those lists, a list holding anything
// but marked objects): the caller then parses the whole text.
// A text that splits is valid JSON exactly when the skeleton and every
// element are; the split itself does not validate.
[[nodiscard]] std::optional<JsonSplit> json_split_lists(std::string_view text, std::size_t threads);

}  // namespace tarno::devices
