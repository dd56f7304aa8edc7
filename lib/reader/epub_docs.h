// Readers of the EPUB control documents: META-INF/container.xml (where the
// package document is), the package document (manifest, spine, guide and the
// metadata section) and META-INF/encryption.xml (font obfuscation is allowed,
// anything else is real encryption). Elements are matched by local name, so a
// namespace prefix or its absence makes no difference.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "reader/archive.h"
#include "reader/error.h"
#include "reader/markup.h"

namespace tarno::reader {

struct OpfItem {
  std::string path;  // resolved in-book path of "href"
  std::optional<std::string> id;
  std::optional<std::string> media_type;
  std::optional<std::string> properties;
};

struct OpfItemref {
  std::string idref;
  std::optional<std::string> id;
  std::optional<std::string> linear;
  std::optional<std::string> properties;
};

struct OpfGuideReference {
  std::string path;  // resolved in-book path of "href"
  std::optional<std::string> type;
  std::optional<std::string> title;
  std::optional<std::string> fragment;
};

struct OpfPackage {
  std::vector<std::string> identifiers;
  std::vector<std::pair<std::string, std::string>> package_attributes;
  std::vector<OpfItem> items;
  std::vector<OpfItemref> itemrefs;
  std::vector<OpfGuideReference> guide;
  std::optional<std::string> unique_identifier;
  std::optional<MarkupElement> metadata;  // with the package's namespace declarations added
  std::optional<std::string> spine_toc;
  std::optional<std::string> page_progression_direction;
};

enum class FontObfuscation : unsigned char { idpf = 0, adobe = 1 };

// too_large above max_markup_bytes or a parser limit; corrupt when it does not parse.
[[nodiscard]] tl::expected<MarkupElement, ReaderError> markup_document_parse(std::string_view bytes,
                                                                             const ArchiveLimits& limits);

// The in-book path of the package document. corrupt: no rootfile, no
// full-path, a refused path or one above max_path_bytes.
[[nodiscard]] tl::expected<std::string, ReaderError> opf_path_find(std::string_view container,
                                                                   const ArchiveLimits& limits);

// corrupt when the root is not a package element.
[[nodiscard]] tl::expected<OpfPackage, ReaderError> opf_package_read(std::string_view document,
                                                                     std::string_view package_path,
                                                                     const ArchiveLimits& limits);

// drm on an EncryptedKey or on EncryptedData with anything but the two
// font-obfuscation algorithms; otherwise the obfuscated paths.
[[nodiscard]] tl::expected<std::unordered_map<std::string, FontObfuscation>, ReaderError> epub_encryption_read(
    std::string_view document, const ArchiveLimits& limits);

// Trims Unicode White_Space at both ends.
[[nodiscard]] std::string_view trim_unicode(std::string_view text);

}  // namespace tarno::reader
