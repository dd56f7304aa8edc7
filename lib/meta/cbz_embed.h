// Writing library metadata into a comic's ComicInfo.xml: the CBZ is rebuilt
// with its pages copied raw and one new ComicInfo.xml as the last entry,
// keeping every element of the old one that the library does not manage.
// The ComicInfo functions are shared with the book records' comic rewrite.
//   auto kept = comicinfo_extras_read(old_bytes);
//   std::string doc = comicinfo_write(meta, *kept);
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "book/book_meta.h"
#include "meta/embed_error.h"
#include "meta/embed_zip.h"
#include "xml/xml.h"

namespace tarno::meta {

inline constexpr std::uint64_t kCbzMaxInput = 512 * kMiB;
inline constexpr std::uint64_t kComicInfoCap = 2 * kMiB;

// The comic with a new ComicInfo.xml. Unsupported for RAR data; TooLarge,
// InvalidArchive, Protected, InvalidDocument (an old ComicInfo.xml that does
// not read is never silently replaced), StorageFull, IoFailure.
[[nodiscard]] EmbedResult<Bytes> cbz_meta_embed(std::span<const std::uint8_t> bytes, const book::BookMeta& meta);

// The root's children the library does not manage, each serialised at an
// indentation of two spaces. InvalidDocument: undecodable, unparsable, or a
// root other than ComicInfo.
[[nodiscard]] EmbedResult<std::vector<std::string>> comicinfo_extras_read(std::string_view bytes);

// The whole ComicInfo.xml: the managed elements from `meta`, then `kept` as given.
[[nodiscard]] std::string comicinfo_write(const book::BookMeta& meta, const std::vector<std::string>& kept);

// "ComicInfo.xml".
[[nodiscard]] std::string comicinfo_default_name();

// Appends the element (attributes and children, not mixed text) at `indent`
// spaces; nothing for an element whose name may not be written.
void xml_element_serialize(const xml::XmlElement& element, std::size_t indent, std::string& out);

// Non-empty and only ASCII letters, digits, '-', '.' and '_'.
[[nodiscard]] bool xml_name_valid(std::string_view name);

}  // namespace tarno::meta
