// Encoding detection and decoding of markup bytes to UTF-8.
#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include "reader/markup.h"
#include "reader/text_scan.h"

namespace tarno::reader {
namespace {

// WHATWG labels (lower case) and the encoding each names. The single-byte and
// CJK encodings books are written in; UTF-16 labels map to UTF-8 here because
// a declaration readable as ASCII cannot sit in a UTF-16 file.
struct Label {
  std::string_view label;
  std::string_view encoding;  // an ICU converter name, or "utf-8" / "replacement"
};

constexpr Label kLabels[] = {
    {"unicode-1-1-utf-8", "utf-8"},
    {"unicode11utf8", "utf-8"},
    {"unicode20utf8", "utf-8"},
    {"utf-8", "utf-8"},
    {"utf8", "utf-8"},
    {"x-unicode20utf8", "utf-8"},
    {"866", "ibm866"},
    {"cp866", "ibm866"},
    {"csibm866", "ibm866"},
    {"ibm866", "ibm866"},
    {"csisolatin2", "iso-8859-2"},
    {"iso-8859-2", "iso-8859-2"},
    {"iso-ir-101", "iso-8859-2"},
    {"iso8859-2", "iso-8859-2"},
    {"iso88592", "iso-8859-2"},
    {"iso_8859-2", "iso-8859-2"},
    {"l2", "iso-8859-2"},
    {"latin2", "iso-8859-2"},
    {"csisolatin3", "iso-8859-3"},
    {"iso-8859-3", "iso-8859-3"},
    {"iso8859-3", "iso-8859-3"},
    {"iso88593", "iso-8859-3"},
    {"l3", "iso-8859-3"},
    {"latin3", "iso-8859-3"},
    {"csisolatin4", "iso-8859-4"},
    {"iso-8859-4", "iso-8859-4"},
    {"iso8859-4", "iso-8859-4"},
    {"iso88594", "iso-8859-4"},
    {"l4", "iso-8859-4"},
    {"latin4", "iso-8859-4"},
    {"csisolatincyrillic", "iso-8859-5"},
    {"cyrillic", "iso-8859-5"},
    {"iso-8859-5", "iso-8859-5"},
    {"iso8859-5", "iso-8859-5"},
    {"iso88595", "iso-8859-5"},
    {"arabic", "iso-8859-6"},
    {"iso-8859-6", "iso-8859-6"},
    {"iso8859-6", "iso-8859-6"},
    {"iso88596", "iso-8859-6"},
    {"greek", "iso-8859-7"},
    {"greek8", "iso-8859-7"},
    {"iso-8859-7", "iso-8859-7"},
    {"iso8859-7", "iso-8859-7"},
    {"iso88597", "iso-8859-7"},
    {"hebrew", "iso-8859-8"},
    {"iso-8859-8", "iso-8859-8"},
    {"iso8859-8", "iso-8859-8"},
    {"iso88598", "iso-8859-8"},
    {"iso-8859-8-i", "iso-8859-8"},
    {"logical", "iso-8859-8"},
    {"iso-8859-10", "iso-8859-10"},
    {"iso8859-10", "iso-8859-10"},
    {"latin6", "iso-8859-10"},
    {"l6", "iso-8859-10"},
    {"iso-8859-13", "iso-8859-13"},
    {"iso8859-13", "iso-8859-13"},
    {"iso885913", "iso-8859-13"},
    {"iso-8859-14", "iso-8859-14"},
    {"iso8859-14", "iso-8859-14"},
    {"iso885914", "iso-8859-14"},
    {"csisolatin9", "iso-8859-15"},
    {"iso-8859-15", "iso-8859-15"},
    {"iso8859-15", "iso-8859-15"},
    {"iso885915", "iso-8859-15"},
    {"iso_8859-15", "iso-8859-15"},
    {"l9", "iso-8859-15"},
    {"iso-8859-16", "iso-8859-16"},
    {"cskoi8r", "koi8-r"},
    {"koi", "koi8-r"},
    {"koi8", "koi8-r"},
    {"koi8-r", "koi8-r"},
    {"koi8_r", "koi8-r"},
    {"koi8-ru", "koi8-u"},
    {"koi8-u", "koi8-u"},
    {"csmacintosh", "macintosh"},
    {"mac", "macintosh"},
    {"macintosh", "macintosh"},
    {"x-mac-roman", "macintosh"},
    {"dos-874", "windows-874"},
    {"iso-8859-11", "windows-874"},
    {"tis-620", "windows-874"},
    {"windows-874", "windows-874"},
    {"cp1250", "windows-1250"},
    {"windows-1250", "windows-1250"},
    {"x-cp1250", "windows-1250"},
    {"cp1251", "windows-1251"},
    {"windows-1251", "windows-1251"},
    {"x-cp1251", "windows-1251"},
    {"ansi_x3.4-1968", "windows-1252"},
    {"ascii", "windows-1252"},
    {"cp1252", "windows-1252"},
    {"cp819", "windows-1252"},
    {"csisolatin1", "windows-1252"},
    {"ibm819", "windows-1252"},
    {"iso-8859-1", "windows-1252"},
    {"iso-ir-100", "windows-1252"},
    {"iso8859-1", "windows-1252"},
    {"iso88591", "windows-1252"},
    {"iso_8859-1", "windows-1252"},
    {"l1", "windows-1252"},
    {"latin1", "windows-1252"},
    {"us-ascii", "windows-1252"},
    {"windows-1252", "windows-1252"},
    {"x-cp1252", "windows-1252"},
    {"cp1253", "windows-1253"},
    {"windows-1253", "windows-1253"},
    {"cp1254", "windows-1254"},
    {"iso-8859-9", "windows-1254"},
    {"iso8859-9", "windows-1254"},
    {"latin5", "windows-1254"},
    {"windows-1254", "windows-1254"},
    {"cp1255", "windows-1255"},
    {"windows-1255", "windows-1255"},
    {"cp1256", "windows-1256"},
    {"windows-1256", "windows-1256"},
    {"cp1257", "windows-1257"},
    {"windows-1257", "windows-1257"},
    {"cp1258", "windows-1258"},
    {"windows-1258", "windows-1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic"},
    {"x-mac-ukrainian", "x-mac-cyrillic"},
    {"chinese", "gbk"},
    {"csgb2312", "gbk"},
    {"gb2312", "gbk"},
    {"gbk", "gbk"},
    {"x-gbk", "gbk"},
    {"gb18030", "gb18030"},
    {"big5", "big5"},
    {"big5-hkscs", "big5"},
    {"cn-big5", "big5"},
    {"x-x-big5", "big5"},
    {"cseucpkdfmtjapanese", "euc-jp"},
    {"euc-jp", "euc-jp"},
    {"x-euc-jp", "euc-jp"},
    {"csiso2022jp", "iso-2022-jp"},
    {"iso-2022-jp", "iso-2022-jp"},
    {"csshiftjis", "shift_jis"},
    {"ms932", "shift_jis"},
    {"shift-jis", "shift_jis"},
    {"shift_jis", "shift_jis"},
    {"sjis", "shift_jis"},
    {"windows-31j", "shift_jis"},
    {"x-sjis", "shift_jis"},
    {"cseuckr", "euc-kr"},
    {"euc-kr", "euc-kr"},
    {"korean", "euc-kr"},
    {"windows-949", "euc-kr"},
    {"ks_c_5601-1987", "euc-kr"},
    {"iso-2022-kr", "replacement"},
    {"hz-gb-2312", "replacement"},
    {"utf-16", "utf-8"},
    {"utf-16le", "utf-8"},
    {"utf-16be", "utf-8"},
    {"unicodefffe", "utf-8"},
    {"x-user-defined", "windows-1252"},
};

std::string_view encoding_for_label(std::string_view label) {
  for (const Label& l : kLabels)
    if (l.label == label) return l.encoding;
  return "utf-8";
}

// The value after the first `needle` in `prefix`: quotes and spaces skipped,
// then the run of label characters.
std::string_view label_after(std::string_view prefix, std::string_view needle) {
  const std::size_t at = prefix.find(needle);
  if (at == std::string_view::npos) return {};
  std::size_t i = at + needle.size();
  while (i < prefix.size() && (prefix[i] == ' ' || prefix[i] == '"' || prefix[i] == '\'')) ++i;
  const std::size_t start = i;
  while (i < prefix.size()) {
    const char c = prefix[i];
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == ':' || c == '_';
    if (!ok) break;
    ++i;
  }
  return prefix.substr(start, i - start);
}

std::string decode_with_icu(std::string_view bytes, const char* converter_name) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> conv(ucnv_open(converter_name, &status), ucnv_close);
  if (U_FAILURE(status)) return utf8_sanitize(bytes);
  std::u16string wide;
  wide.resize(bytes.size() * 2 + 16);
  const char* src = bytes.data();
  UChar* dst = wide.data();
  ucnv_toUnicode(conv.get(), &dst, wide.data() + wide.size(), &src, bytes.data() + bytes.size(), nullptr, true,
                 &status);
  if (U_FAILURE(status)) return utf8_sanitize(bytes);
  wide.resize(static_cast<std::size_t>(dst - wide.data()));
  std::string out;
  out.resize(wide.size() * 3 + 4);
  int32_t len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<int32_t>(out.size()), &len, wide.data(), static_cast<int32_t>(wide.size()),
                     0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return utf8_sanitize(bytes);
  out.resize(static_cast<std::size_t>(len));
  return out;
}

}  // namespace

// Text that is UTF-8 already is copied whole; only text holding malformed
// sequences is rebuilt.
std::string utf8_sanitize(std::string_view s) {
  if (detail::valid_utf8_fast(s)) return std::string(s);
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<std::uint8_t>(s[i]);
    if (c < 0x80) {
      const std::size_t j = i + detail::ascii_prefix(s.substr(i));
      out.append(s.data() + i, j - i);
      i = j;
      continue;
    }
    std::size_t len = 0;
    std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF)
      len = 2;
    else if (c >= 0xE0 && c <= 0xEF)
      len = 3, lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
    else if (c >= 0xF0 && c <= 0xF4)
      len = 4, lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
    std::size_t k = 1;
    if (len) {
      for (; k < len && i + k < n; ++k) {
        const auto b = static_cast<std::uint8_t>(s[i + k]);
        const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!ok) break;
      }
    }
    if (len && k == len) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");  // one replacement per maximal invalid subpart
      i += k;
    }
  }
  return out;
}

namespace {

// The encoding an in-document declaration in the first 1,024 bytes names,
// "utf-8" when there is none.
std::string_view declared_encoding(std::string_view bytes) {
  std::string prefix = utf8_sanitize(bytes.substr(0, 1024));
  std::transform(prefix.begin(), prefix.end(), prefix.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  std::string_view label = label_after(prefix, "encoding=");
  if (label.empty()) label = label_after(prefix, "charset=");
  return label.empty() ? std::string_view("utf-8") : encoding_for_label(label);
}

// The bytes to read as UTF-8 (after a UTF-8 byte order mark), or nothing
// when a UTF-16 mark or a declaration names another encoding.
std::optional<std::string_view> utf8_source(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (bytes.starts_with("\xEF\xBB\xBF"sv)) return bytes.substr(3);
  if (bytes.starts_with("\xFF\xFE"sv) || bytes.starts_with("\xFE\xFF"sv)) return std::nullopt;
  if (declared_encoding(bytes) == "utf-8") return bytes;
  return std::nullopt;
}

// Decoding for what utf8_source declines.
std::string decode_other(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (bytes.starts_with("\xFF\xFE"sv)) return decode_with_icu(bytes.substr(2), "UTF-16LE");
  if (bytes.starts_with("\xFE\xFF"sv)) return decode_with_icu(bytes.substr(2), "UTF-16BE");
  const std::string_view encoding = declared_encoding(bytes);
  if (encoding == "replacement") return bytes.empty() ? std::string{} : std::string("\xEF\xBF\xBD");
  return decode_with_icu(bytes, std::string(encoding).c_str());
}

}  // namespace

std::string decode_markup_bytes(std::string_view bytes) {
  if (auto utf8 = utf8_source(bytes)) return utf8_sanitize(*utf8);
  return decode_other(bytes);
}

std::string_view decode_markup_view(std::string_view bytes, std::string& storage) {
  if (auto utf8 = utf8_source(bytes)) {
    if (detail::valid_utf8_fast(*utf8)) return *utf8;
    storage = utf8_sanitize(*utf8);
  } else {
    storage = decode_other(bytes);
  }
  return storage;
}

}  // namespace tarno::reader
