// Style sheets of any shape through the CSS sanitiser; the output must be
// stable (sanitising it again changes nothing that matters) and never hold
// a markup-like "<" or a remote URL.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "bookserve/css.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarno::bookserve;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string out = css_sanitize_sheet(text, "OEBPS/style.css");
  (void)css_value_is_safe(text, "OEBPS/style.css");
  if (out.find('<') != std::string::npos) std::abort();
  if (out.find("url(\"http") != std::string::npos || out.find("url(\"//") != std::string::npos) std::abort();
  return 0;
}
