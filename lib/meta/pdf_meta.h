// Metadata of a PDF book file: title, authors, subject, keywords and language
// from the document, whether it is a text PDF, and a cover rendered from the
// first page. The parser runs in a short-lived child process (see
// pdf/readout.h). Never fails as a call: problems land in `failure`.
#pragma once

#include <string>

#include "meta/meta.h"

namespace tarno::meta {

[[nodiscard]] ExtractedMeta pdf_meta_read(const std::string& path);

}  // namespace tarno::meta
