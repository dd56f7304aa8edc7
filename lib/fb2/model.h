// The FB2 document model: the description as plain values, the bodies and
// notes as element trees, the binaries decoded from Base64 and checked to be
// JPEG, PNG or GIF images. fb2_book_load runs the whole reading.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fb2/fb2.h"

namespace tarno::fb2 {

struct Fb2Person {
  std::string first_name;
  std::string middle_name;
  std::string last_name;
  std::string nickname;
  bool operator==(const Fb2Person&) const = default;
};

struct Fb2Sequence {
  std::string name;  // never empty
  std::optional<std::string> number;
  bool operator==(const Fb2Sequence&) const = default;
};

struct Fb2Description {
  std::string title;
  std::vector<Fb2Person> authors;
  std::vector<Fb2Person> translators;
  std::vector<std::string> genres;
  std::optional<std::string> lang;
  std::optional<std::string> src_lang;
  std::optional<std::string> annotation;
  std::vector<std::string> keywords;
  std::optional<std::string> date;
  std::vector<Fb2Sequence> sequences;
  std::optional<std::string> publisher;
  std::optional<std::string> year;
  std::optional<std::string> isbn;
  std::vector<Fb2Sequence> publish_sequences;
  std::optional<std::string> cover;
  std::optional<std::string> id;
};

struct Fb2Binary {
  std::string data;
  std::string content_type;  // "image/jpeg", "image/png" or "image/gif"
};

struct Fb2Book {
  Fb2Description description;
  Fb2Element body;
  std::vector<Fb2Element> notes;
  std::optional<Fb2Element> annotation;
  std::map<std::string, Fb2Binary> binaries;  // byte-wise order of ids
};

// The model of a repaired tree. Errors: NotFb2 (root not "FictionBook"),
// NoBody. Binary problems are warnings only.
[[nodiscard]] Fb2Result<Fb2Book> fb2_model_read(Fb2Element root, std::uint64_t max_binary_bytes, bool metadata_only,
                                                std::vector<Fb2Warning>& warnings);

// First, middle and last names joined with spaces; the nickname when all
// three are empty.
[[nodiscard]] std::string fb2_person_display_name(const Fb2Person& person);
// "Last, First Middle"; the last name alone; the display name without one.
[[nodiscard]] std::string fb2_person_sort_name(const Fb2Person& person);
// Trimmed of white space; empty becomes absent.
[[nodiscard]] std::optional<std::string> fb2_trim_opt(const std::optional<std::string>& text);
// Whether a link text reads as a note marker ("1", "[2]", "{**}").
[[nodiscard]] bool fb2_is_note_marker(std::string_view text);

struct Fb2Loaded {
  Fb2Book book;
  std::vector<Fb2Warning> warnings;
};

// Repairs and reads plain or zipped FB2 bytes.
[[nodiscard]] Fb2Result<Fb2Loaded> fb2_book_load(std::string_view bytes, const Fb2Limits& limits, bool metadata_only);

}  // namespace tarno::fb2
