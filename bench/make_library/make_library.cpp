// make_library DIR [BOOKS]: creates a library of generated books in DIR
// (default 100,000 books) for the open benchmark and manual checks.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "generate.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: make_library DIR [BOOKS]\n");
    return 2;
  }
  tarno::bench::GenerateOptions options;
  if (argc == 3) {
    char* end = nullptr;
    long long books = std::strtoll(argv[2], &end, 10);
    if (*argv[2] == '\0' || *end != '\0' || books < 0) {
      std::fprintf(stderr, "make_library: BOOKS must be a whole number, got \"%s\"\n", argv[2]);
      return 2;
    }
    options.books = books;
  }
  const auto start = std::chrono::steady_clock::now();
  const std::string error = tarno::bench::generate_library(argv[1], options);
  if (!error.empty()) {
    std::fprintf(stderr, "make_library: %s\n", error.c_str());
    return 1;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%lld books in %.1f s\n", static_cast<long long>(options.books), secs);
  return 0;
}
