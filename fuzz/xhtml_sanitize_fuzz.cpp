// Book markup of any shape through the lenient parser and the allow-list
// rewriter; the written document, read again, must hold no script or frame
// element, no event handler and no javascript: value where a link or an
// animated value can carry one (other attributes may hold any text).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bookserve/rewrite.h"
#include "bookserve/text.h"
#include "reader/markup.h"

namespace {

bool carries_link(const std::string& local) {
  static constexpr std::string_view kNames[] = {"href",   "src",        "action", "formaction", "poster",
                                                "data",   "background", "cite",   "longdesc",   "usemap",
                                                "srcset", "from",       "to",     "by",         "values"};
  for (std::string_view n : kNames)
    if (local == n) return true;
  return false;
}

void check(const tarno::reader::MarkupElement& e) {
  using tarno::bookserve::ascii_lower;
  const std::string name = ascii_lower(tarno::reader::markup_local_name(e.name));
  if (name == "script" || name == "iframe" || name == "object" || name == "embed") std::abort();
  for (const auto& [attr, value] : e.attributes) {
    // Handlers are "on…"; listed names such as "offset" or "open" are not.
    const std::string local = ascii_lower(tarno::reader::markup_local_name(attr));
    if (local.starts_with("on") && !tarno::bookserve::markup_name_allowed(local)) std::abort();
    if (carries_link(local) && ascii_lower(tarno::bookserve::trim_unicode_space(value)).starts_with("javascript:"))
      std::abort();
  }
  for (const auto& child : e.children)
    if (const auto* c = std::get_if<tarno::reader::MarkupElement>(&child)) check(*c);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarno;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const bool html = size > 0 && (data[0] & 1);
  reader::ParseLimits limits{64, 20000, 64, 20000, 8u << 20};
  auto root = reader::parse_markup_tree(reader::decode_markup_bytes(bytes),
                                        reader::ParseOptions{limits, bookserve::markup_name_allowed}, html);
  if (!root) return 0;
  const std::string out = bookserve::content_document_write(*root, !html, "OEBPS/text/ch1.xhtml");
  auto again = reader::parse_markup_tree(out, reader::ParseLimits{}, false);
  // An html root in a foreign default namespace is unwrapped to nothing: an
  // empty document is fine; anything else the writer made must read back.
  if (!again) {
    if (again.error() != reader::ReaderError::corrupt) std::abort();
    return 0;
  }
  check(*again);
  return 0;
}
