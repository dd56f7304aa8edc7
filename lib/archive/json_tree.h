// A small JSON tree that keeps every member of an object in document order,
// repeated keys included, so the archive reader can apply its own rules on
// repeats. Built by the streaming reader one record at a time. Internal.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tarno::archive::detail {

struct Member;

struct Node {
  enum class Kind : std::uint8_t { null, boolean, integer, unsigned_integer, real, string, array, object };
  Kind kind = Kind::null;
  bool flag = false;
  std::int64_t integer = 0;
  std::uint64_t unsigned_value = 0;
  double real = 0;
  std::string text;
  std::vector<Node> items;
  std::vector<Member> members;
};

struct Member {
  std::string key;
  Node value;
};

}  // namespace tarno::archive::detail
