// Collation sort keys in a chosen language: a collator built from a BCP 47
// tag with fixed options (secondary strength, numeric ordering on), the byte
// sort key of a text, the author-key order of a person's name, and a test of
// whether two collators order text alike. Built on ICU's collation.
//
//   SortCollator en = sort_collator_new("en");
//   sort_key(en, "Book 2") < sort_key(en, "Book 10")   // byte-wise
#pragma once

#include <memory>
#include <string>
#include <string_view>

struct UCollator;

namespace tarno::textkey {

// The version text of the built-in collation data that stored keys record
// beside their language. Keys made by another version must be rebuilt.
inline constexpr std::string_view kCollationDataBase = "2.4.0";

// kCollationDataBase followed by the collation version of the ICU in use
// ("2.4.0+icu-<a.b.c.d>"), so that an ICU upgrade that changes the order of
// keys is noticed as different data and the keys are rebuilt.
[[nodiscard]] const std::string& collation_data_version();

// A language tag as given and the collator built for it. Each holder owns its
// own ICU collator; building one is not cheap, so build once and reuse.
class SortCollator {
 public:
  SortCollator(std::string tag, UCollator* collator);
  SortCollator(SortCollator&&) noexcept = default;
  SortCollator& operator=(SortCollator&&) noexcept = default;

  const std::string& tag() const { return tag_; }
  const UCollator* collator() const { return collator_.get(); }

 private:
  struct Close {
    void operator()(UCollator* collator) const;
  };
  std::string tag_;
  std::unique_ptr<UCollator, Close> collator_;
};

// Never fails: a tag that does not parse, or a locale ICU cannot build,
// gives the root collation.
[[nodiscard]] SortCollator sort_collator_new(std::string_view tag);

// "ё"/"Ё" read as "е"/"Е", white space trimmed at both ends; the key compares
// byte-wise (unsigned, shorter first) as the texts collate.
[[nodiscard]] std::string sort_key(const SortCollator& collator, std::string_view text);

// "Tolkien, J. R. R." and "J. R. R. Tolkien" -> "Tolkien J. R. R.";
// "Martin Luther King Jr." -> "King Martin Luther Jr.".
[[nodiscard]] std::string author_sort_form(std::string_view name);

// True when both give byte-equal keys for every text of a fixed sample set
// (single characters of several scripts and all two-letter ASCII texts).
[[nodiscard]] bool collators_agree(const SortCollator& a, const SortCollator& b);

}  // namespace tarno::textkey
