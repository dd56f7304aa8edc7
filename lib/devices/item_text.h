// The texts of send items. A large devices.json holds hundreds of thousands
// of them: read from the file they are copied into a few shared blocks (a
// TextArena) instead of one allocation each; a text set later owns its bytes.
//
//   auto arena = std::make_shared<TextArena>();
//   item.title = Text::in(*arena, "A title");   // bytes in the arena
//   item.texts = arena;                           // keeps them alive
//   item.temp = ".tmp-1";                         // owns its bytes
#pragma once

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarno::devices {

// Blocks of text appended one after another; what was added never moves.
// Filled by one thread while a file is read, read-only afterwards.
class TextArena {
 public:
  TextArena() = default;
  TextArena(const TextArena&) = delete;
  TextArena& operator=(const TextArena&) = delete;
  ~TextArena();

  // Makes room for at least `bytes` more without a new block, so that the
  // texts of one record read next share a block (call with its JSON size).
  void reserve(std::size_t bytes);
  // A copy of `text` inside the arena.
  [[nodiscard]] const char* add(std::string_view text);

 private:
  struct Block {
    char* data;
    std::size_t size;
  };
  void add_block(std::size_t bytes);
  std::vector<Block> blocks_;
  std::size_t used_ = 0;  // in the last block
};

// A text of a send item: 16 bytes, either borrowed from the arena its item
// holds or owned. Copying always makes an owned copy; moving keeps a borrowed
// text borrowed (it stays valid while its item, which holds the arena, lives).
class Text {
 public:
  Text() = default;
  Text(std::string_view s) { own(s); }      // implicit: item.temp = ".tmp-1"
  Text(const std::string& s) { own(s); }    // implicit: item.title = some_string
  Text(const char* s) { own(s); }           // implicit, as std::string is
  // A text whose bytes lie in `arena`. REQUIRES: the item holds the arena.
  [[nodiscard]] static Text in(TextArena& arena, std::string_view s);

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
  void take(Text& other) noexcept;
  void release() noexcept;
  const char* data_ = nullptr;
  std::uint32_t size_ = 0;
  bool owned_ = false;
};

}  // namespace tarno::devices
