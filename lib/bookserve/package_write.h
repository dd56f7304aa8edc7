// The container and package documents the reader's renderer is given in
// place of the book's own: they list only what the service will serve, with
// hrefs that resolve back to it, and a small fixed vocabulary of metadata
// (the fifteen Dublin Core elements and meta). Pure text builders; none fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "bookserve/book_names.h"
#include "reader/epub_docs.h"
#include "reader/markup.h"

namespace tarno::bookserve {

struct ManifestEntry {
  std::optional<std::string> id;
  std::string href;
  std::string media_type;
  std::optional<std::string> properties;
};

struct SpineEntry {
  std::string idref;
  std::optional<std::string> id;
  std::optional<std::string> linear;
  std::optional<std::string> properties;
};

struct GuideEntry {
  std::optional<std::string> type;
  std::optional<std::string> title;
  std::string href;
};

struct PackageParts {
  std::vector<std::pair<std::string, std::string>> package_attributes;
  const reader::MarkupElement* metadata = nullptr;
  std::vector<ManifestEntry> manifest;
  std::vector<SpineEntry> spine;
  std::optional<std::string> toc;
  std::optional<std::string> page_progression_direction;
  std::vector<GuideEntry> guide;
};

[[nodiscard]] std::string container_document_write(std::string_view package_path);
[[nodiscard]] std::string package_document_write(const PackageParts& parts);
void metadata_write(const reader::MarkupElement& metadata, ScopeStack& stack, std::string& out);

// What guide_references_keep needs to know of a served resource.
struct GuideTarget {
  ResourceKind kind;
};
using GuideLookup = std::optional<ResourceKind> (*)(const void* context, std::string_view path);

[[nodiscard]] std::vector<GuideEntry> guide_references_keep(const std::vector<reader::OpfGuideReference>& references,
                                                            const void* context, GuideLookup lookup,
                                                            const std::unordered_set<std::string>& spine_paths,
                                                            std::string_view package_path);

}  // namespace tarno::bookserve
