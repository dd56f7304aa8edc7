// Loading: size check, raw pre-scan of stream filters, parser open, page
// count, and a scan of the parser's object list.
//
// Invariants:
//  1. Nothing is interpreted before the pre-scan has passed.
//  2. A test inflation never keeps its output; it stops one byte past the limit.
//  3. Every offset taken from the file is checked against the byte count
//     before use (all in 64-bit arithmetic).
#include "pdf/document.h"

#include <zlib.h>

#include <Error.h>
#include <ErrorCodes.h>
#include <GlobalParams.h>
#include <Object.h>
#include <PDFDoc.h>
#include <Stream.h>
#include <XRef.h>

#include <array>
#include <mutex>
#include <optional>
#include <vector>

namespace tarno::pdf {

std::string_view pdf_error_code(PdfErrorKind kind) {
  switch (kind) {
    case PdfErrorKind::too_large:
      return "pdf.too_large";
    case PdfErrorKind::invalid:
      return "pdf.invalid";
    case PdfErrorKind::protected_:
      return "pdf.protected";
    case PdfErrorKind::scanned:
      return "pdf.scanned";
    case PdfErrorKind::garbled_text:
      return "pdf.garbled_text";
    case PdfErrorKind::cancelled:
      return "pdf.cancelled";
    case PdfErrorKind::write:
      return "pdf.write";
  }
  return "pdf.invalid";
}

PdfDocument::PdfDocument(std::shared_ptr<const std::string> bytes, std::unique_ptr<PDFDoc> doc)
    : bytes_(std::move(bytes)), doc_(std::move(doc)) {}
PdfDocument::PdfDocument(PdfDocument&&) noexcept = default;
PdfDocument& PdfDocument::operator=(PdfDocument&&) noexcept = default;
PdfDocument::~PdfDocument() {
  doc_.reset();  // the parser reads from bytes_ until it is gone
}
int PdfDocument::page_count() const { return doc_->getNumPages(); }

namespace detail {

namespace {

void silent_errors(ErrorCategory, Goffset, const char*) {}

bool is_white(unsigned char c) { return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_delimiter(unsigned char c) {
  return c == '%' || c == '(' || c == ')' || c == '/' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' ||
         c == '}';
}

enum class FilterKind { flate, lzw, run_length, other };

FilterKind filter_kind(std::string_view name) {
  if (name == "FlateDecode" || name == "Fl") return FilterKind::flate;
  if (name == "LZWDecode" || name == "LZW") return FilterKind::lzw;
  if (name == "RunLengthDecode" || name == "RL") return FilterKind::run_length;
  return FilterKind::other;
}

// Counts the output of one inflation pass; true when it passes `limit`.
bool count_exceeds(std::string_view data, std::uint64_t limit, bool zlib_wrapper) {
  z_stream zs{};
  if (inflateInit2(&zs, zlib_wrapper ? 15 : -15) != Z_OK) return false;
  std::array<unsigned char, 8192> out{};
  std::uint64_t count = 0;
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  bool exceeded = false;
  std::size_t fed = 0;
  for (;;) {
    if (zs.avail_in == 0 && fed < data.size()) {
      const std::size_t chunk = std::min<std::size_t>(data.size() - fed, 1u << 30);
      zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + fed));
      zs.avail_in = static_cast<uInt>(chunk);
      fed += chunk;
    }
    zs.next_out = out.data();
    zs.avail_out = out.size();
    const int rc = inflate(&zs, Z_NO_FLUSH);
    count += out.size() - zs.avail_out;
    if (count >= limit + 1) {
      exceeded = true;
      break;
    }
    if (rc == Z_STREAM_END || (rc != Z_OK && rc != Z_BUF_ERROR)) break;
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && fed >= data.size()) break;  // input ran out
  }
  inflateEnd(&zs);
  return exceeded;
}

bool zlib_header_valid(std::string_view d) {
  if (d.size() < 2) return false;
  const auto b0 = static_cast<unsigned char>(d[0]);
  const auto b1 = static_cast<unsigned char>(d[1]);
  return (b0 & 0x0F) == 8 && (b1 & 0x20) == 0 && ((b0 << 8) | b1) % 31 == 0;
}

// Filter-chain rules shared by the pre-scan and the object scan. Returns true
// when the chain is refused outright; sets `test_flate` when the data must be
// test-inflated.
bool chain_refused(const std::vector<std::string>& filters, bool& test_flate) {
  test_flate = false;
  if (filters.empty()) return false;
  if (filters.size() > 2) return true;
  const FilterKind first = filter_kind(filters[0]);
  if (filters.size() == 2 && (filter_kind(filters[1]) != FilterKind::other || first == FilterKind::lzw)) return true;
  test_flate = first == FilterKind::flate;
  return false;
}

// Forward reader of a dictionary's text, top-level keys only.
class DictReader {
 public:
  explicit DictReader(std::string_view text) : t_(text) {}

  struct Found {
    bool has_length = false;
    std::optional<std::uint64_t> length;
    std::vector<std::string> filters;
  };

  Found read() {
    Found f;
    int level = 0;
    while (skip_space()) {
      const char c = t_[i_];
      if (c == '<' && peek(1) == '<') {
        ++level;
        i_ += 2;
        continue;
      }
      if (c == '>' && peek(1) == '>') {
        --level;
        i_ += 2;
        continue;
      }
      if (c == '/') {
        const std::string_view name = read_name();
        if (level != 0) continue;
        if (name == "Length") {
          f.has_length = true;
          f.length = read_length();
        } else if (name == "Filter" || name == "F") {
          f.filters = read_filters();
        }
        continue;
      }
      ++i_;
    }
    return f;
  }

 private:
  char peek(std::size_t k) const { return i_ + k < t_.size() ? t_[i_ + k] : '\0'; }

  // Skips white space and comments; false at the end.
  bool skip_space() {
    while (i_ < t_.size()) {
      const auto c = static_cast<unsigned char>(t_[i_]);
      if (is_white(c)) {
        ++i_;
        continue;
      }
      if (c == '%') {
        while (i_ < t_.size() && t_[i_] != '\n' && t_[i_] != '\r') ++i_;
        continue;
      }
      return true;
    }
    return false;
  }

  std::string_view read_name() {  // at '/'
    const std::size_t start = ++i_;
    while (i_ < t_.size() && !is_white(static_cast<unsigned char>(t_[i_])) &&
           !is_delimiter(static_cast<unsigned char>(t_[i_])))
      ++i_;
    return t_.substr(start, i_ - start);
  }

  std::string_view read_digits() {
    const std::size_t start = i_;
    while (i_ < t_.size() && t_[i_] >= '0' && t_[i_] <= '9') ++i_;
    return t_.substr(start, i_ - start);
  }

  std::optional<std::uint64_t> read_length() {
    if (!skip_space()) return std::nullopt;
    const std::string_view digits = read_digits();
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char d : digits) {
      const auto v = static_cast<std::uint64_t>(d - '0');
      if (value > (UINT64_MAX - v) / 10) return std::nullopt;
      value = value * 10 + v;
    }
    // "12 0 R" is an indirect reference: the length is not known here.
    const std::size_t after = i_;
    if (skip_space() && !read_digits().empty() && skip_space() && t_[i_] == 'R') {
      i_ = after;
      return std::nullopt;
    }
    i_ = after;
    return value;
  }

  std::vector<std::string> read_filters() {
    std::vector<std::string> out;
    if (!skip_space()) return out;
    if (t_[i_] == '/') {
      out.emplace_back(read_name());
      return out;
    }
    if (t_[i_] != '[') return out;
    ++i_;
    while (skip_space() && t_[i_] != ']') {
      if (t_[i_] == '/') {
        out.emplace_back(read_name());
      } else {
        ++i_;
      }
    }
    if (i_ < t_.size()) ++i_;
    return out;
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

// Finds the "<<" that opens the dictionary whose ">>" starts at `close`.
std::optional<std::size_t> dict_start(std::string_view b, std::size_t close) {
  constexpr std::size_t kWindow = 65'536;
  int depth = 1;
  std::size_t i = close;  // pairs are looked at as (i-2, i-1)
  while (i >= 2 && close - i <= kWindow) {
    const char a = b[i - 2];
    const char c = b[i - 1];
    if (a == '>' && c == '>') {
      ++depth;
      i -= 2;
    } else if (a == '<' && c == '<') {
      --depth;
      i -= 2;
      if (depth == 0) return i;
    } else {
      --i;
    }
  }
  return std::nullopt;
}

}  // namespace

bool inflates_beyond(std::string_view data, std::uint64_t limit) {
  if (count_exceeds(data, limit, true)) return true;
  if (zlib_header_valid(data)) return false;
  return count_exceeds(data, limit, false);
}

bool prescan_refuses(std::string_view b, std::uint64_t max_inflated) {
  if (b.size() < 7) return false;
  constexpr std::string_view kKey = "stream";
  std::size_t from = 0;
  while (from < b.size()) {
    const std::size_t p = b.find(kKey, from);
    if (p == std::string_view::npos) break;
    const std::size_t after_key = p + kKey.size();
    from = after_key;
    if (p == 0) continue;
    const auto before = static_cast<unsigned char>(b[p - 1]);
    if (!is_white(before) && before != '>') continue;
    std::size_t data_start = 0;
    if (after_key + 1 < b.size() && b[after_key] == '\r' && b[after_key + 1] == '\n') {
      data_start = after_key + 2;
    } else if (after_key < b.size() && b[after_key] == '\n') {
      data_start = after_key + 1;
    } else {
      continue;
    }
    std::size_t q = p;
    while (q > 0 && is_white(static_cast<unsigned char>(b[q - 1]))) --q;
    if (q < 2 || b[q - 1] != '>' || b[q - 2] != '>') continue;
    const std::size_t close = q - 2;
    const auto open = dict_start(b, close);
    if (!open) continue;
    const auto found = DictReader(b.substr(*open + 2, close - (*open + 2))).read();
    if (!found.has_length || found.filters.empty()) continue;
    bool test_flate = false;
    if (chain_refused(found.filters, test_flate)) return true;
    if (!test_flate) continue;
    std::size_t data_end = 0;
    bool end_found = false;
    std::size_t resume = after_key;
    const std::uint64_t remaining = b.size() - data_start;
    if (found.length && *found.length <= remaining) {
      data_end = data_start + static_cast<std::size_t>(*found.length);
      end_found = true;
      resume = data_end;
    } else {
      data_end = b.size();
      if (remaining >= 9) {
        const std::size_t e = b.find("endstream", data_start);
        if (e != std::string_view::npos) {
          data_end = e;
          end_found = true;
          resume = e + 9;
        }
      }
    }
    if (inflates_beyond(b.substr(data_start, data_end - data_start), max_inflated)) return true;
    from = end_found ? resume : after_key;
  }
  return false;
}

void parser_init() {
  static std::once_flag once;
  std::call_once(once, [] {
    setErrorCallback(&silent_errors);
    if (!globalParams) globalParams = std::make_unique<GlobalParams>();
  });
}

namespace {

std::vector<std::string> filter_names(const Object& value) {
  std::vector<std::string> out;
  if (value.isName()) {
    out.emplace_back(value.getName());
  } else if (value.isArray()) {
    for (int i = 0; i < value.arrayGetLength(); ++i) {
      const Object item = value.arrayGet(i);
      if (item.isName()) out.emplace_back(item.getName());
    }
  }
  return out;
}

std::string raw_stream_data(Stream* stream) {
  std::string raw;
  Stream* base = stream->getUndecodedStream();
  if (base == nullptr) return raw;
  base->reset();
  std::array<unsigned char, 8192> buf{};
  for (;;) {
    const int n = base->doGetChars(static_cast<int>(buf.size()), buf.data());
    if (n <= 0) break;
    raw.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(n));
  }
  return raw;
}

// Applies the filter rules to the streams the parser lists (first 200,000).
bool object_scan_refuses(PDFDoc& doc, std::uint64_t max_inflated) {
  constexpr int kMaxObjects = 200'000;
  XRef* xref = doc.getXRef();
  const int n = std::min(xref->getNumObjects(), kMaxObjects);
  for (int i = 0; i < n; ++i) {
    XRefEntry* entry = xref->getEntry(i, false);
    if (entry == nullptr || entry->type == xrefEntryFree) continue;
    const int gen = entry->type == xrefEntryCompressed ? 0 : entry->gen;
    Object obj = xref->fetch(i, gen);
    if (!obj.isStream()) continue;
    Dict* dict = obj.streamGetDict();
    if (dict == nullptr) continue;
    Object filter = dict->lookup("Filter");
    if (filter.isNull()) filter = dict->lookup("F");
    bool test_flate = false;
    if (chain_refused(filter_names(filter), test_flate)) return true;
    if (test_flate && inflates_beyond(raw_stream_data(obj.getStream()), max_inflated)) return true;
  }
  return false;
}

}  // namespace
}  // namespace detail

PdfLoadResult pdf_load(std::string bytes, const PdfLimits& limits) {
  if (bytes.size() > limits.max_file_bytes) return PdfError{PdfErrorKind::too_large, {}};
  if (detail::prescan_refuses(bytes, limits.max_inflated_stream_bytes)) return PdfError{PdfErrorKind::too_large, {}};
  detail::parser_init();
  auto shared = std::make_shared<const std::string>(std::move(bytes));
  auto* stream = new MemStream(shared->data(), 0, static_cast<Goffset>(shared->size()), Object(objNull));
  auto doc = std::make_unique<PDFDoc>(stream);  // takes the stream
  if (!doc->isOk()) {
    if (doc->getErrorCode() == errEncrypted) return PdfEncrypted{};
    return PdfError{PdfErrorKind::invalid, {}};
  }
  const int pages = doc->getNumPages();
  if (pages <= 0 || doc->getPage(1) == nullptr) return PdfError{PdfErrorKind::invalid, {}};
  if (static_cast<std::uint64_t>(pages) > limits.max_pages) return PdfError{PdfErrorKind::too_large, {}};
  if (detail::object_scan_refuses(*doc, limits.max_inflated_stream_bytes)) {
    return PdfError{PdfErrorKind::too_large, {}};
  }
  return PdfDocument(std::move(shared), std::move(doc));
}

}  // namespace tarno::pdf
