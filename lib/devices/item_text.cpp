// Texts and item lists of send jobs.
//
// Invariants:
//   1. A borrowed Text points into an ItemArena block, which never moves and
//      lives while any item holding the arena lives.
//   2. An owned Text holds a new[] copy of exactly its bytes (none when empty).
//   3. Blocks come from bulk_allocate (operator new below kBulkFrom), or are
//      laid over memory an owner in owners_ holds; all start aligned for any
//      item. An arena is written only until it is sealed.
#include "devices/item_text.h"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <cstring>
#include <limits>
#include <ostream>
#include <stdexcept>

#include "devices/bulk_memory.h"

namespace tarno::devices {
namespace {

// The first block of an arena: a small file's texts fit, and a large file
// asks for more through reserve().
constexpr std::size_t kFirstBlock = std::size_t{16} << 10;
// Blocks double up to this size.
constexpr std::size_t kLargestGrowth = std::size_t{8} << 20;

std::uint32_t text_size(std::size_t n) {
  if (n > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("item text longer than 4 GiB");
  return static_cast<std::uint32_t>(n);
}

}  // namespace

ItemArena::~ItemArena() {
  for (const Block& block : blocks_) {
    if (block.owned) bulk_free(block.data, block.size);
  }
}

void ItemArena::add_block(std::size_t bytes) {
  const std::size_t grown = std::min(2 * last_owned_, kLargestGrowth);
  const std::size_t size = bulk_size(std::max({bytes, kFirstBlock, grown}));
  blocks_.reserve(blocks_.size() + 1);
  blocks_.push_back(Block{static_cast<char*>(bulk_allocate(size)), size, true});
  used_ = 0;
  last_owned_ = size;
}

void ItemArena::lay_over(char* at, std::size_t bytes, const std::shared_ptr<const void>& owner) {
  assert(!sealed_);
  // Blocks start aligned for any item.
  const auto misaligned = reinterpret_cast<std::uintptr_t>(at) % alignof(std::max_align_t);
  const std::size_t skip = misaligned == 0 ? 0 : alignof(std::max_align_t) - misaligned;
  if (bytes <= skip) return;
  if (owners_.empty() || owners_.back() != owner) owners_.push_back(owner);
  blocks_.reserve(blocks_.size() + 1);
  blocks_.push_back(Block{at + skip, bytes - skip, false});
  used_ = 0;
}

void ItemArena::reserve(std::size_t bytes) {
  assert(!sealed_);
  if (blocks_.empty() || blocks_.back().size - used_ < bytes) add_block(bytes);
}

void* ItemArena::allocate(std::size_t bytes, std::size_t align) {
  if (sealed_) return bulk_allocate(bytes);
  std::size_t at = blocks_.empty() ? 0 : (used_ + align - 1) / align * align;
  if (blocks_.empty() || at > blocks_.back().size || blocks_.back().size - at < bytes) {
    add_block(bytes + align);
    at = 0;  // blocks start aligned for any item
  }
  used_ = at + bytes;
  return blocks_.back().data + at;
}

bool ItemArena::holds(const void* p) const {
  const auto* c = static_cast<const char*>(p);
  for (const Block& block : blocks_) {
    if (std::less_equal<>()(block.data, c) && std::less<>()(c, block.data + block.size)) return true;
  }
  return false;
}

const char* ItemArena::add(std::string_view text) {
  if (text.empty()) return nullptr;
  reserve(text.size());
  char* at = blocks_.back().data + used_;
  std::memcpy(at, text.data(), text.size());
  used_ += text.size();
  return at;
}

Text Text::in(ItemArena& arena, std::string_view s) {
  Text t;
  t.size_ = text_size(s.size());
  t.data_ = arena.add(s);
  return t;
}

Text& Text::operator=(const Text& other) {
  if (this != &other) {
    Text copy(other);
    release();
    take(copy);
  }
  return *this;
}

Text& Text::operator=(Text&& other) noexcept {
  if (this != &other) {
    release();
    take(other);
  }
  return *this;
}

void Text::own(std::string_view s) {
  size_ = text_size(s.size());
  if (s.empty()) return;
  char* copy = new char[s.size()];
  std::memcpy(copy, s.data(), s.size());
  data_ = copy;
  owned_ = true;
}

std::ostream& operator<<(std::ostream& out, const Text& t) { return out << t.view(); }

}  // namespace tarno::devices
