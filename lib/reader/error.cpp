#include "reader/error.h"

namespace tarno::reader {

std::string_view reader_error_code(ReaderError error) {
  switch (error) {
    case ReaderError::not_found:
      return "reader.not_found";
    case ReaderError::forbidden:
      return "reader.forbidden";
    case ReaderError::too_large:
      return "reader.too_large";
    case ReaderError::corrupt:
      return "reader.corrupt";
    case ReaderError::unsupported:
      return "reader.unsupported";
    case ReaderError::drm:
      return "reader.drm";
    case ReaderError::io:
      return "reader.io";
  }
  return "reader.corrupt";
}

}  // namespace tarno::reader
