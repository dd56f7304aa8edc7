// Builds a library folder of generated books through the store's own create
// and insert path: a few thousand shared authors, series, tags, one file
// record per book and reading states; one transaction per batch. On request
// it adds three years of reading history for every fifth book.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace tarno::bench {

struct GenerateOptions {
  std::int64_t books = 100'000;
  std::int64_t batch = 2'000;
  std::uint64_t seed = 42;
  // Every fifth book gets reading days (some of them listening), a reading
  // state with start and finish times, a saved position, and a tenth of those
  // highlights; devices log syncs and sends over the same three years.
  bool reading_history = false;
};

// Answers an empty text on success, else the error's display text.
std::string generate_library(const std::filesystem::path& dir, const GenerateOptions& options);

}  // namespace tarno::bench
