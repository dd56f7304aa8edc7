// Helpers for the device tests and benchmarks: a temporary folder removed at
// the end, and generated records of a chosen size.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "base/test_folder.h"
#include "devices/records.h"

namespace tarno::devices::testing {

using TempDir = ::tarno::testing::TestFolder;

// `json` laid out as this program writes its files: one member or element a
// line, two blanks a level. Strings are copied as they are; the text need not
// be valid JSON.
inline std::string pretty_layout(std::string_view json) {
  std::string out;
  int depth = 0;
  bool in_string = false;
  auto line = [&] {
    out += '\n';
    out.append(static_cast<std::size_t>(2 * std::max(depth, 0)), ' ');
  };
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      out += c;
      if (c == '\\' && i + 1 < json.size())
        out += json[++i];
      else if (c == '"')
        in_string = false;
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        out += c;
        break;
      case '{':
      case '[':
        out += c;
        ++depth;
        line();
        break;
      case '}':
      case ']':
        --depth;
        line();
        out += c;
        break;
      case ',':
        out += c;
        line();
        break;
      case ':':
        out += ": ";
        break;
      case ' ':
      case '\t':
      case '\n':
      case '\r':
        break;
      default:
        out += c;
    }
  }
  return out;
}

inline Device sample_device(int n, int sent) {
  Device d;
  d.key = fmt::format("kobo:N4181{:05}", n);
  d.vendor = "kobo";
  d.name = fmt::format("Kobo Libra 2 ({})", n);
  d.formats = {"kepub", "epub"};
  d.added_at = "2026-03-01T10:00:00.000Z";
  for (int i = 0; i < sent; ++i)
    d.sent.push_back(Sent{"lib-1",
                          i,
                          fmt::format("Book {}", i),
                          fmt::format("TarnoBooks/Author {}/Book {}.kepub.epub", i % 50, i),
                          "kepub",
                          123456u + static_cast<unsigned>(i),
                          std::string(64, 'a'),
                          "2026-03-02T10:00:00.000Z",
                          false,
                          "",
                          {}});
  d.waiting.push_back(Waiting{"lib-1", 9000 + n, {}});
  return d;
}

inline Job sample_job(int n, int items) {
  Job j;
  j.id = fmt::format("{:016x}", 0xabc000 + n);
  j.device = "kobo:N418100001";
  j.library = "lib-1";
  j.created_at = fmt::format("2026-04-{:02}T08:00:00.000Z", 1 + n % 28);
  j.state = JobState::done;
  j.ended_at = fmt::format("2026-04-{:02}T09:00:00.000Z", 1 + n % 28);
  j.items.reserve(static_cast<std::size_t>(items));
  for (int i = 0; i < items; ++i) {
    Item it;
    it.book = i;
    it.title = fmt::format("A Book Title Number {}", i);
    it.file = i;
    it.from = "epub";
    it.to = "kepub";
    it.target = "kepub";
    it.size = 1'234'567;
    const std::string dir = fmt::format("TarnoBooks/Author {}", i % 300);
    const std::string stem = fmt::format("A Book Title Number {} - Author {}", i, i % 300);
    it.dir = dir;
    it.stem = stem;
    it.ext = "kepub.epub";
    it.state = ItemState::done;
    it.path = fmt::format("{}/{}.kepub.epub", dir, stem);
    j.items.push_back(std::move(it));
  }
  return j;
}

}  // namespace tarno::devices::testing
