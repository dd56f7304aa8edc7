// Test helpers: small EPUB, FB2 and CBZ files written by the tests
// themselves, and tiny images encoded on the spot.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "reader/test_zip.h"

namespace tarno::bookserve::testing {

using reader::testing::TempDir;
using reader::testing::write_zip;
using reader::testing::ZipEntry;

// A PNG of w x h grey pixels given row by row (encoded with libpng).
std::string png_grey(std::uint32_t w, std::uint32_t h, const std::vector<std::uint8_t>& pixels);
// A 1 x 1 white PNG.
std::string tiny_png();

// The entries of an EPUB with `chapters` (file name, XHTML text) under
// OEBPS/, a style sheet, an image and an NCX; `version` "2.0" or "3.0".
std::vector<ZipEntry> epub_entries(const std::string& version,
                                   const std::vector<std::pair<std::string, std::string>>& chapters);

}  // namespace tarno::bookserve::testing
