// Helpers for the tests of this area (compiled into the library so every
// test file and benchmark can use them; they touch nothing outside memory).
#include <png.h>

#include "bookserve/bookserve_test_support.h"

namespace tarno::bookserve::testing {

std::string png_grey(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = PNG_FORMAT_GRAY;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr)) return {};
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) return {};
  out.resize(size);
  return out;
}

std::string tiny_png() { return png_grey(1, 1, {255}); }

std::vector<ZipEntry> epub_entries(const std::string& version,
                                   const std::vector<std::pair<std::string, std::string>>& chapters) {
  std::string manifest, spine, nav;
  int i = 0;
  for (const auto& [name, text] : chapters) {
    manifest += "<item id=\"c" + std::to_string(i) + "\" href=\"" + name + "\" media-type=\"application/xhtml+xml\"/>";
    spine += "<itemref idref=\"c" + std::to_string(i) + "\"/>";
    nav += "<navPoint id=\"n" + std::to_string(i) + "\" playOrder=\"" + std::to_string(i + 1) +
           "\"><navLabel><text>Chapter</text></navLabel><content src=\"" + name + "\"/></navPoint>";
    ++i;
  }
  manifest +=
      "<item id=\"css\" href=\"style.css\" media-type=\"text/css\"/>"
      "<item id=\"img\" href=\"images/a.png\" media-type=\"image/png\"/>"
      "<item id=\"ncx\" href=\"toc.ncx\" media-type=\"application/x-dtbncx+xml\"/>";
  std::vector<ZipEntry> entries = {
      {"mimetype", "application/epub+zip"},
      {"META-INF/container.xml",
       "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
       "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
       "</rootfiles></container>"},
      {"OEBPS/content.opf",
       "<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"" + version +
           "\" unique-identifier=\"uid\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">"
           "<dc:title>Test</dc:title><dc:identifier "
           "id=\"uid\">urn:uuid:12345678-1234-1234-1234-123456789abc</dc:identifier>"
           "<meta name=\"cover\" content=\"img\" onclick=\"x()\"/></metadata><manifest>" +
           manifest + "</manifest><spine toc=\"ncx\">" + spine + "</spine></package>",
       true},
      {"OEBPS/style.css", "p { color: red; background: url(http://evil.example/x.png) } h1 { margin: 0 }", true},
      {"OEBPS/images/a.png", tiny_png()},
      {"OEBPS/toc.ncx",
       "<?xml version=\"1.0\"?><ncx xmlns=\"http://www.daisy.org/z3986/2005/ncx/\" version=\"2005-1\"><navMap>" + nav +
           "<navPoint id=\"x\"><content src=\"http://evil.example/\"/></navPoint></navMap></ncx>",
       true},
  };
  for (const auto& [name, text] : chapters) entries.push_back({"OEBPS/" + name, text, true});
  return entries;
}

}  // namespace tarno::bookserve::testing
