// The texts and item lists of send jobs. A large devices.json holds hundreds
// of thousands of items: read from the file, their texts and the lists that
// hold them go into a few shared blocks (an ItemArena, one per reading
// thread) instead of one allocation each; a text set later owns its bytes.
//
//   auto arena = std::make_shared<ItemArena>();
//   Items items{ItemAllocator<Item>(arena)};     // the list in the arena
//   item.title = Text::in(*arena, "A title");    // bytes in the arena
//   item.texts = arena;                          // keeps them alive
//   item.temp = ".tmp-1";                        // owns its bytes
//   arena->seal();                               // the file is read
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "devices/bulk_memory.h"

namespace tarno::devices {

// Blocks filled one piece after another; what was added never moves. Filled
// by one thread while a file is read; after seal() it only answers holds()
// and hands further item lists to bulk_allocate, so it is never written
// again and any thread may read from it.
class ItemArena {
 public:
  ItemArena() = default;
  ItemArena(const ItemArena&) = delete;
  ItemArena& operator=(const ItemArena&) = delete;
  ~ItemArena();

  // Makes room for at least `bytes` more without a new block, so that what
  // the record read next adds shares a block (call with its JSON size).
  void reserve(std::size_t bytes);
  // A copy of `text` inside the arena. REQUIRES: not sealed.
  [[nodiscard]] const char* add(std::string_view text);
  // Room for an item list: in the arena until sealed, then bulk_allocate's.
  [[nodiscard]] void* allocate(std::size_t bytes, std::size_t align);
  // Whether `p` lies in one of the arena's blocks.
  [[nodiscard]] bool holds(const void* p) const;
  // Continues in `bytes` at `at`, memory that `owner` holds and the arena
  // keeps alive (the text of a record already read). REQUIRES: not sealed.
  void lay_over(char* at, std::size_t bytes, const std::shared_ptr<const void>& owner);
  void seal() { sealed_ = true; }

 private:
  struct Block {
    char* data;
    std::size_t size;
    bool owned;  // else memory of an owner in owners_
  };
  void add_block(std::size_t bytes);
  std::vector<Block> blocks_;
  std::size_t used_ = 0;        // in the last block
  std::size_t last_owned_ = 0;  // size of the last block of the arena's own
  std::vector<std::shared_ptr<const void>> owners_;
  bool sealed_ = false;
};

// Item lists in the arena they were read into; a list made any other way
// (a copy, a new job) lives in bulk_allocate's memory.
template <class T>
struct ItemAllocator {
  using value_type = T;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;
  using is_always_equal = std::false_type;
  ItemAllocator() = default;
  explicit ItemAllocator(std::shared_ptr<ItemArena> a) : arena(std::move(a)) {}
  template <class U>
  ItemAllocator(const ItemAllocator<U>& other) noexcept : arena(other.arena) {}  // implicit, as allocators are

  [[nodiscard]] T* allocate(std::size_t n) {
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    if (arena) return static_cast<T*>(arena->allocate(n * sizeof(T), alignof(T)));
    return static_cast<T*>(bulk_allocate(n * sizeof(T)));
  }
  void deallocate(T* p, std::size_t n) noexcept {
    if (arena && arena->holds(p)) return;  // goes with the arena
    bulk_free(p, n * sizeof(T));
  }
  // A copy of a list is a list of its own.
  ItemAllocator select_on_container_copy_construction() const { return ItemAllocator(); }
  template <class U>
  bool operator==(const ItemAllocator<U>& other) const noexcept {
    return arena == other.arena;
  }

  std::shared_ptr<ItemArena> arena;
};

// A text of a send item: 16 bytes, either borrowed from the arena its item
// holds or owned. Copying always makes an owned copy; moving keeps a borrowed
// text borrowed (it stays valid while its item, which holds the arena, lives).
class Text {
 public:
  Text() = default;
  Text(std::string_view s) { own(s); }    // implicit: item.temp = ".tmp-1"
  Text(const std::string& s) { own(s); }  // implicit: item.title = some_string
  Text(const char* s) { own(s); }         // implicit, as std::string is
  // A text whose bytes lie in `arena`. REQUIRES: the item holds the arena.
  [[nodiscard]] static Text in(ItemArena& arena, std::string_view s);

  Text(const Text& other) { own(other.view()); }
  Text(Text&& other) noexcept { take(other); }
  Text& operator=(const Text& other);
  Text& operator=(Text&& other) noexcept;
  ~Text() { release(); }

  [[nodiscard]] std::string_view view() const { return {data_ ? data_ : "", size_}; }
  operator std::string_view() const { return view(); }  // implicit, as std::string converts
  [[nodiscard]] std::string str() const { return std::string(view()); }
  [[nodiscard]] std::size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }

  friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const Text& a, const char* b) { return a.view() == std::string_view(b); }
  friend bool operator==(const Text& a, const std::string& b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& out, const Text& t);

 private:
  void own(std::string_view s);
  void take(Text& other) noexcept {
    data_ = other.data_;
    size_ = other.size_;
    owned_ = other.owned_;
    other.data_ = nullptr;
    other.size_ = 0;
    other.owned_ = false;
  }
  void release() noexcept {
    if (owned_) delete[] data_;
    data_ = nullptr;
    size_ = 0;
    owned_ = false;
  }
  const char* data_ = nullptr;
  std::uint32_t size_ = 0;
  bool owned_ = false;
};

}  // namespace tarno::devices
