// Any note file text: composing its next version never reads out of bounds,
// always holds a managed block, and the uid recognition never fails.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "reading/note_content.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tarno::reading;
  const std::string text(reinterpret_cast<const char*>(data), size);
  NoteBook book;
  book.id = 1;
  book.uid = "u";
  book.title = text.substr(0, 40);
  book.tags = {text.substr(0, 10)};
  Annotation a;
  a.text_excerpt = text.substr(0, 80);
  book.annotations = {a};
  for (bool front : {false, true}) {
    const std::string next = note_file_content(text, book, front, true);
    check(next.find(kNoteStartMarker) != std::string::npos && next.find(kNoteEndMarker) != std::string::npos);
    (void)note_file_uid(next);
  }
  (void)note_file_uid(text);
  return 0;
}
