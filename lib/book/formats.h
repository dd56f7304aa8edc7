// The one table of book formats the program knows: each file extension (lower
// case, no dot) with its family, MIME type, whether metadata can be read from
// it and written back into it, and the word the file chooser filters on.
// Every list of formats (import, folder scan, inbox, launch files, the open
// panel, write-back) is read from here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tarno::book {

// The reader families that extract metadata; `none` for formats only stored.
enum class FormatFamily : std::uint8_t { none, epub, fb2, pdf, mobi, text, comic };

struct BookFormat {
  std::string_view extension;
  FormatFamily family = FormatFamily::none;
  std::string_view mime;
  bool writable = false;        // the library's metadata can be written into the file
  std::string_view panel_word;  // the open panel's filter pattern word; empty when not offered
};

// In the order get_app_info reports them.
inline constexpr std::array<BookFormat, 28> kBookFormats = {{
    {"epub", FormatFamily::epub, "application/epub+zip", true, "epub"},
    {"kepub", FormatFamily::epub, "application/kepub+zip", true, "kepub"},
    {"fb2", FormatFamily::fb2, "application/x-fictionbook+xml", true, "fb2"},
    // Two-part extension; the panel can only filter on its last part.
    {"fb2.zip", FormatFamily::fb2, "application/x-zip-compressed-fb2", true, "zip"},
    {"fbz", FormatFamily::fb2, "application/x-zip-compressed-fb2", true, "fbz"},
    {"pdf", FormatFamily::pdf, "application/pdf", false, "pdf"},
    {"mobi", FormatFamily::mobi, "application/x-mobipocket-ebook", false, "mobi"},
    // Older Kindle files are often DRM-bound; stored, but their metadata is not read.
    {"azw", FormatFamily::none, "application/vnd.amazon.ebook", false, ""},
    {"azw3", FormatFamily::mobi, "application/vnd.amazon.mobi8-ebook", false, "azw3"},
    {"azw4", FormatFamily::none, "application/vnd.amazon.ebook", false, ""},
    {"kfx", FormatFamily::none, "application/vnd.amazon.ebook", false, ""},
    {"djvu", FormatFamily::none, "image/vnd.djvu", false, ""},
    {"djv", FormatFamily::none, "image/vnd.djvu", false, ""},
    // Comic metadata is written as a ComicInfo.xml entry, not as the book's own record.
    {"cbz", FormatFamily::comic, "application/vnd.comicbook+zip", true, ""},
    // RAR cannot be rewritten; only its cover and ComicInfo are read.
    {"cbr", FormatFamily::comic, "application/vnd.comicbook-rar", false, ""},
    // 7-Zip comics are stored only: no 7-Zip reader is linked.
    {"cb7", FormatFamily::none, "application/x-cb7", false, ""},
    // Plain text has no metadata of its own; the file name is all there is.
    {"txt", FormatFamily::text, "text/plain", false, "txt"},
    {"rtf", FormatFamily::none, "application/rtf", false, ""},
    {"doc", FormatFamily::none, "application/msword", false, ""},
    {"docx", FormatFamily::none, "application/vnd.openxmlformats-officedocument.wordprocessingml.document", false, ""},
    {"odt", FormatFamily::none, "application/vnd.oasis.opendocument.text", false, ""},
    {"lit", FormatFamily::none, "application/x-ms-reader", false, ""},
    {"lrf", FormatFamily::none, "application/x-sony-bbeb", false, ""},
    {"pdb", FormatFamily::none, "application/vnd.palm", false, ""},
    {"prc", FormatFamily::none, "application/x-mobipocket-ebook", false, ""},
    {"chm", FormatFamily::none, "application/vnd.ms-htmlhelp", false, ""},
    {"htmlz", FormatFamily::none, "application/x-htmlz", false, ""},
    {"txtz", FormatFamily::none, "application/x-txtz", false, ""},
}};

// The row of an extension (lower case, no dot, "fb2.zip" whole); none when unknown.
[[nodiscard]] const BookFormat* book_format_find(std::string_view extension);
// True when the extension (ASCII case ignored) is one of the table's.
[[nodiscard]] bool book_format_known(std::string_view extension);
// True when the library's metadata can be written into files of this stored
// format word (ASCII case ignored).
[[nodiscard]] bool book_format_writable(std::string_view format);

// The extensions of the table, in its order.
inline constexpr std::array<std::string_view, kBookFormats.size()> book_format_extensions() {
  std::array<std::string_view, kBookFormats.size()> out{};
  for (std::size_t i = 0; i < kBookFormats.size(); ++i) out[i] = kBookFormats[i].extension;
  return out;
}

}  // namespace tarno::book
