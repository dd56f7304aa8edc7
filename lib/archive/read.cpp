// The archive reader. Invariants:
//   1. All or nothing: the whole record or one error; no partial record.
//   2. Memory is bounded: the decompressed text is streamed into the parser
//      (never held whole) and cut at kMaxTextBytes; each element of the root's
//      lists is turned into its record as soon as it closes and its tree is
//      dropped; values of unknown root keys are skipped without being kept;
//      nesting deeper than 127 levels and more than kMaxRecordBytes of kept
//      values fail the read.
//   3. Gzip faults are reported before parse faults: a stream that broke
//      explains why the parser saw its text end.
//
//   open -> inflate (header, data, trailer) -> SAX -> per-element records
//        -> root keys -> format word? -> version? -> record
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <istream>
#include <memory>
#include <set>
#include <streambuf>
#include <unistd.h>
#include <zlib.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "archive/archive.h"
#include "archive/json_tree.h"
#include "archive/records_read.h"

namespace tarno::archive {
namespace {

using detail::Node;

constexpr std::size_t kChunk = 32768;
constexpr std::size_t kHeaderTextMax = 65536;  // a name or comment of 65,535 bytes and its zero
constexpr std::size_t kMaxDepth = 127;

Error corrupt(std::string text) { return Error{"library.corrupt", std::move(text)}; }

Error error_from_errno(int value) {
  if (value == EROFS) return Error{"library.read_only", ""};
  if (value == ENOSPC) return Error{"library.disk_full", ""};
  return Error{"library.io", fmt::format("{} (os error {})", std::strerror(value), value)};
}

// Where the compressed bytes come from: an open file or memory.
struct Source {
  int fd = -1;
  std::string_view memory;

  // Bytes read into `buffer` (0 at the end), or -errno.
  long read(unsigned char* buffer, std::size_t size) {
    if (fd < 0) {
      const std::size_t n = std::min(size, memory.size());
      std::memcpy(buffer, memory.data(), n);
      memory.remove_prefix(n);
      return static_cast<long>(n);
    }
    for (;;) {
      const ssize_t n = ::read(fd, buffer, size);
      if (n >= 0) return static_cast<long>(n);
      if (errno != EINTR) return -errno;
    }
  }
};

// The decompressed text of the first gzip member, as a stream buffer. A
// fault ends the text early and is kept in `fault()`.
class InflateBuffer final : public std::streambuf {
 public:
  explicit InflateBuffer(Source source) : source_(source) {
    header_.name = name_.data();
    header_.name_max = static_cast<uInt>(name_.size());
    header_.comment = comment_.data();
    header_.comm_max = static_cast<uInt>(comment_.size());
    if (inflateInit2(&stream_, 15 + 16) != Z_OK) {
      fault_ = "the decompressor could not start";
      return;
    }
    ready_ = true;
    inflateGetHeader(&stream_, &header_);
  }
  ~InflateBuffer() override {
    if (ready_) inflateEnd(&stream_);
  }
  InflateBuffer(const InflateBuffer&) = delete;
  InflateBuffer& operator=(const InflateBuffer&) = delete;

  const std::string& fault() const { return fault_; }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    while (!ended_ && fault_.empty() && delivered_ < kMaxTextBytes) {
      if (stream_.avail_in == 0 && !refill()) break;
      stream_.next_out = reinterpret_cast<Bytef*>(out_.data());
      stream_.avail_out = static_cast<uInt>(out_.size());
      const int rc = inflate(&stream_, Z_NO_FLUSH);
      if (rc == Z_STREAM_END) {
        ended_ = true;
      } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
        fault_ = stream_.msg != nullptr ? stream_.msg : fmt::format("decompression failed ({})", rc);
        break;
      }
      if (!header_text_fits()) break;
      std::size_t produced = out_.size() - stream_.avail_out;
      produced = static_cast<std::size_t>(std::min<std::uint64_t>(produced, kMaxTextBytes - delivered_));
      if (produced == 0) continue;
      delivered_ += produced;
      setg(out_.data(), out_.data(), out_.data() + produced);
      return traits_type::to_int_type(out_[0]);
    }
    return traits_type::eof();
  }

 private:
  bool refill() {
    const long n = source_.read(in_.data(), in_.size());
    if (n < 0) {
      fault_ = fmt::format("read error: {}", std::strerror(static_cast<int>(-n)));
      return false;
    }
    if (n == 0) {
      fault_ = "unexpected end of file";
      return false;
    }
    stream_.next_in = in_.data();
    stream_.avail_in = static_cast<uInt>(n);
    return true;
  }

  // A name or comment that filled its whole buffer had no room for its end.
  bool header_text_fits() {
    if (header_.done != 1 || header_checked_) return true;
    header_checked_ = true;
    const bool name_ok = std::memchr(name_.data(), 0, name_.size()) != nullptr;
    const bool comment_ok = std::memchr(comment_.data(), 0, comment_.size()) != nullptr;
    if (name_ok && comment_ok) return true;
    fault_ = "the gzip header's file name or comment is longer than 65535 bytes";
    return false;
  }

  Source source_;
  z_stream stream_{};
  gz_header header_{};
  bool ready_ = false;
  bool ended_ = false;
  bool header_checked_ = false;
  std::uint64_t delivered_ = 0;
  std::string fault_;
  std::array<unsigned char, kChunk> in_{};
  std::array<char, kChunk> out_{};
  // Zero-filled, so a short name leaves a zero inside the buffer.
  std::array<unsigned char, kHeaderTextMax> name_{};
  std::array<unsigned char, kHeaderTextMax> comment_{};
};

// Builds the tree of the document, except that each element of the root's
// lists becomes its record as soon as it closes, and values of root keys the
// archive does not know are skipped.
class TreeBuilder {
 public:
  using json = nlohmann::json;
  explicit TreeBuilder(Export& out) : out_(out) {}

  bool null() { return add(Node{}); }
  bool boolean(bool value) {
    Node n;
    n.kind = Node::Kind::boolean;
    n.flag = value;
    return add(std::move(n));
  }
  bool number_integer(json::number_integer_t value) {
    Node n;
    n.kind = Node::Kind::integer;
    n.integer = value;
    return add(std::move(n));
  }
  bool number_unsigned(json::number_unsigned_t value) {
    Node n;
    n.kind = Node::Kind::unsigned_integer;
    n.unsigned_value = value;
    return add(std::move(n));
  }
  bool number_float(json::number_float_t value, const json::string_t&) {
    Node n;
    n.kind = Node::Kind::real;
    n.real = value;
    return add(std::move(n));
  }
  bool string(json::string_t& value) {
    Node n;
    n.kind = Node::Kind::string;
    n.text = std::move(value);
    return add(std::move(n));
  }
  bool binary(json::binary_t&) { return refuse("binary values are not JSON"); }
  bool start_object(std::size_t) { return open(Node::Kind::object); }
  bool start_array(std::size_t) { return open(Node::Kind::array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(json::string_t& name) {
    if (skip_depth_ > 0) return true;
    if (!charge(name.size())) return false;
    if (stack_.size() == 1) return root_key(name);
    stack_.back()->members.push_back(detail::Member{std::move(name), Node{}});
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    if (failure_.empty()) failure_ = error.what();
    return false;
  }

  Node& root() { return root_; }
  const std::string& failure() const { return failure_; }

 private:
  enum class List : std::uint8_t { none, books, collections, authors };

  bool refuse(std::string text) {
    if (failure_.empty()) failure_ = std::move(text);
    return false;
  }

  // Counts what the tree and the records keep; refuses past the budget.
  bool charge(std::size_t text_size) {
    kept_ += sizeof(Node) + text_size;
    return kept_ <= kMaxRecordBytes ||
           refuse(fmt::format("the archive holds more than {} bytes of records", kMaxRecordBytes));
  }

  bool root_key(json::string_t& name) {
    static const std::set<std::string, std::less<>> kKnown = {"format",      "version", "library_uid", "exported_at",
                                                              "app_version", "books",   "collections", "authors"};
    if (kKnown.count(name) == 0) {
      skip_next_ = true;
      return true;
    }
    if (!root_seen_.insert(name).second) return refuse(fmt::format("archive: key \"{}\" repeated", name));
    pending_list_ = name == "books"         ? List::books
                    : name == "collections" ? List::collections
                    : name == "authors"     ? List::authors
                                            : List::none;
    root_.members.push_back(detail::Member{std::move(name), Node{}});
    return true;
  }

  // Places a finished scalar (or an empty container being opened).
  Node* place(Node&& node) {
    if (stack_.empty()) {
      root_ = std::move(node);
      return &root_;
    }
    Node& parent = *stack_.back();
    if (parent.kind == Node::Kind::array) {
      parent.items.push_back(std::move(node));
      return &parent.items.back();
    }
    parent.members.back().value = std::move(node);
    return &parent.members.back().value;
  }

  bool add(Node&& node) {
    if (skip_depth_ > 0) return true;
    if (skip_next_) {
      skip_next_ = false;
      return true;
    }
    if (!charge(node.text.size())) return false;
    if (stack_.size() == 2 && active_list_ != List::none) return refuse("every element of a list must be an object");
    place(std::move(node));
    return true;
  }

  bool open(Node::Kind kind) {
    if (++depth_ > kMaxDepth) return refuse(fmt::format("nesting deeper than {} levels", kMaxDepth));
    if (skip_depth_ > 0 || skip_next_) {
      skip_next_ = false;
      ++skip_depth_;
      return true;
    }
    if (!charge(0)) return false;
    if (stack_.size() == 1) {
      active_list_ = kind == Node::Kind::array ? pending_list_ : List::none;
      pending_list_ = List::none;
    }
    Node node;
    node.kind = kind;
    stack_.push_back(place(std::move(node)));
    return true;
  }

  bool close() {
    --depth_;
    if (skip_depth_ > 0) {
      --skip_depth_;
      return true;
    }
    stack_.pop_back();
    if (stack_.size() == 2 && active_list_ != List::none) return take_element();
    if (stack_.size() == 1) active_list_ = List::none;
    return true;
  }

  // The element that just closed inside books, collections or authors.
  bool take_element() {
    Node& list = *stack_.back();
    Node element = std::move(list.items.back());
    list.items.pop_back();
    std::string error;
    switch (active_list_) {
      case List::books:
        if (element.kind != Node::Kind::object) return refuse("books: every element must be an object");
        error = detail::read_book(element, out_.books.emplace_back());
        break;
      case List::collections:
        error = detail::read_collection(element, out_.collections.emplace_back());
        break;
      case List::authors:
        error = detail::read_author(element, out_.authors.emplace_back());
        break;
      case List::none:
        break;
    }
    return error.empty() || refuse(std::move(error));
  }

  Export& out_;
  Node root_;
  std::vector<Node*> stack_;
  std::set<std::string, std::less<>> root_seen_;
  List pending_list_ = List::none;
  List active_list_ = List::none;
  std::size_t depth_ = 0;
  std::size_t skip_depth_ = 0;
  bool skip_next_ = false;
  std::uint64_t kept_ = 0;
  std::string failure_;
};

Result<Export> parse_stream(std::istream& in, const InflateBuffer* gzip) {
  Export record;
  record.format.clear();
  record.version = 0;
  TreeBuilder builder(record);
  bool parsed = false;
  try {
    parsed = nlohmann::json::sax_parse(in, &builder, nlohmann::json::input_format_t::json, true);
  } catch (const std::exception& error) {
    return tl::unexpected(corrupt(error.what()));
  }
  if (gzip != nullptr && !gzip->fault().empty()) return tl::unexpected(corrupt(gzip->fault()));
  if (!parsed) return tl::unexpected(corrupt(builder.failure().empty() ? "parse failed" : builder.failure()));
  if (std::string error = detail::read_root_scalars(builder.root(), record); !error.empty()) {
    return tl::unexpected(corrupt(std::move(error)));
  }
  if (record.format != kFormatWord) return tl::unexpected(Error{"library.foreign", ""});
  if (record.version > kLayoutVersion) {
    return tl::unexpected(
        Error{"library.newer_version", fmt::format("schema {}, this app knows {}", record.version, kLayoutVersion)});
  }
  return record;
}

Result<Export> read_source(Source source) {
  auto gzip = std::make_unique<InflateBuffer>(source);
  std::istream in(gzip.get());
  return parse_stream(in, gzip.get());
}

// The memory of a plain text as a stream buffer (no copy).
class TextBuffer final : public std::streambuf {
 public:
  explicit TextBuffer(std::string_view text) {
    char* begin = const_cast<char*>(text.data());
    setg(begin, begin, begin + text.size());
  }
};

}  // namespace

Result<Export> metadata_archive_read(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return tl::unexpected(error_from_errno(errno));
  auto result = read_source(Source{fd, {}});
  ::close(fd);
  return result;
}

Result<Export> metadata_archive_read_bytes(std::string_view gzip_bytes) { return read_source(Source{-1, gzip_bytes}); }

Result<Export> metadata_archive_parse(std::string_view json_text) {
  TextBuffer buffer(
      json_text.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(json_text.size(), kMaxTextBytes))));
  std::istream in(&buffer);
  return parse_stream(in, nullptr);
}

}  // namespace tarno::archive
