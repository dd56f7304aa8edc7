// The archive's compact JSON writer, streamed record by record into a sink
// (a string for tests, the gzip encoder for the file). Internal to the area.
#pragma once

#include <string>
#include <string_view>

#include "archive/archive.h"

namespace tarno::archive::detail {

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void put(std::string_view bytes) = 0;
};

class StringSink final : public Sink {
 public:
  void put(std::string_view bytes) override { text.append(bytes); }
  std::string text;
};

// Writes the whole root record and the final line feed.
void write_export_json(const Export& record, Sink& out);

// Exposed for tests: one JSON string (quotes included) and one number.
[[nodiscard]] std::string json_string(std::string_view text);
[[nodiscard]] std::string json_double(double value);

}  // namespace tarno::archive::detail
