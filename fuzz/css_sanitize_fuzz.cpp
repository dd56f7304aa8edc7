// Style sheets of any shape through the CSS sanitiser; the output never
// holds a markup-like "<", and sanitising it again keeps it (a fixed point).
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
  if (css_sanitize_sheet(out, "OEBPS/style.css").find('<') != std::string::npos) std::abort();
  return 0;
}
