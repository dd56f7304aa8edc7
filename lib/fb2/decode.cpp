#include "fb2/decode.h"

#include "base/utf8.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/utf8.h>

#include <array>
#include <memory>

namespace tarno::fb2 {

namespace {

struct Label {
  std::string_view label;
  Encoding encoding;
};

constexpr Encoding kUtf8{"UTF-8", "UTF-8"};
constexpr Encoding kUtf16Le{"UTF-16LE", "UTF-16LE"};
constexpr Encoding kUtf16Be{"UTF-16BE", "UTF-16BE"};
constexpr Encoding kCp1251{"windows-1251", "windows-1251"};
constexpr Encoding kCp1252{"windows-1252", "windows-1252"};

// The labels of the Encoding Standard for the encodings a book may use.
// The "replacement" and "x-user-defined" encodings are left out: a document
// naming them is decoded by the fallback.
constexpr Encoding kIbm866{"IBM866", "ibm-866"};
constexpr Encoding kKoi8R{"KOI8-R", "KOI8-R"};
constexpr Encoding kKoi8U{"KOI8-U", "KOI8-U"};
constexpr Encoding kGbk{"GBK", "windows-936"};
constexpr Encoding kBig5{"Big5", "Big5-HKSCS"};
constexpr Encoding kShiftJis{"Shift_JIS", "windows-31j"};
constexpr Encoding kEucKr{"EUC-KR", "windows-949"};

const std::array kLabels = {
    Label{"unicode-1-1-utf-8", kUtf8},
    Label{"unicode11utf8", kUtf8},
    Label{"unicode20utf8", kUtf8},
    Label{"utf-8", kUtf8},
    Label{"utf8", kUtf8},
    Label{"x-unicode20utf8", kUtf8},
    Label{"866", kIbm866},
    Label{"cp866", kIbm866},
    Label{"csibm866", kIbm866},
    Label{"ibm866", kIbm866},
    Label{"csisolatin2", {"ISO-8859-2", "ISO-8859-2"}},
    Label{"iso-8859-2", {"ISO-8859-2", "ISO-8859-2"}},
    Label{"iso8859-2", {"ISO-8859-2", "ISO-8859-2"}},
    Label{"latin2", {"ISO-8859-2", "ISO-8859-2"}},
    Label{"iso-8859-4", {"ISO-8859-4", "ISO-8859-4"}},
    Label{"latin4", {"ISO-8859-4", "ISO-8859-4"}},
    Label{"csisolatincyrillic", {"ISO-8859-5", "ISO-8859-5"}},
    Label{"cyrillic", {"ISO-8859-5", "ISO-8859-5"}},
    Label{"iso-8859-5", {"ISO-8859-5", "ISO-8859-5"}},
    Label{"iso8859-5", {"ISO-8859-5", "ISO-8859-5"}},
    Label{"iso_8859-5", {"ISO-8859-5", "ISO-8859-5"}},
    Label{"iso-8859-7", {"ISO-8859-7", "ISO-8859-7"}},
    Label{"greek", {"ISO-8859-7", "ISO-8859-7"}},
    Label{"iso-8859-8", {"ISO-8859-8", "ISO-8859-8"}},
    Label{"hebrew", {"ISO-8859-8", "ISO-8859-8"}},
    Label{"iso-8859-15", {"ISO-8859-15", "ISO-8859-15"}},
    Label{"latin9", {"ISO-8859-15", "ISO-8859-15"}},
    Label{"cskoi8r", kKoi8R},
    Label{"koi", kKoi8R},
    Label{"koi8", kKoi8R},
    Label{"koi8-r", kKoi8R},
    Label{"koi8_r", kKoi8R},
    Label{"koi8-ru", kKoi8U},
    Label{"koi8-u", kKoi8U},
    Label{"x-mac-cyrillic", {"x-mac-cyrillic", "x-mac-cyrillic"}},
    Label{"x-mac-ukrainian", {"x-mac-cyrillic", "x-mac-cyrillic"}},
    Label{"cp1250", {"windows-1250", "windows-1250"}},
    Label{"windows-1250", {"windows-1250", "windows-1250"}},
    Label{"x-cp1250", {"windows-1250", "windows-1250"}},
    Label{"cp1251", kCp1251},
    Label{"windows-1251", kCp1251},
    Label{"x-cp1251", kCp1251},
    Label{"ansi_x3.4-1968", kCp1252},
    Label{"ascii", kCp1252},
    Label{"cp1252", kCp1252},
    Label{"cp819", kCp1252},
    Label{"csisolatin1", kCp1252},
    Label{"ibm819", kCp1252},
    Label{"iso-8859-1", kCp1252},
    Label{"iso-ir-100", kCp1252},
    Label{"iso8859-1", kCp1252},
    Label{"iso88591", kCp1252},
    Label{"iso_8859-1", kCp1252},
    Label{"iso_8859-1:1987", kCp1252},
    Label{"l1", kCp1252},
    Label{"latin1", kCp1252},
    Label{"us-ascii", kCp1252},
    Label{"windows-1252", kCp1252},
    Label{"x-cp1252", kCp1252},
    Label{"cp1253", {"windows-1253", "windows-1253"}},
    Label{"windows-1253", {"windows-1253", "windows-1253"}},
    Label{"cp1254", {"windows-1254", "windows-1254"}},
    Label{"windows-1254", {"windows-1254", "windows-1254"}},
    Label{"latin5", {"windows-1254", "windows-1254"}},
    Label{"iso-8859-9", {"windows-1254", "windows-1254"}},
    Label{"cp1257", {"windows-1257", "windows-1257"}},
    Label{"windows-1257", {"windows-1257", "windows-1257"}},
    Label{"chinese", kGbk},
    Label{"gb2312", kGbk},
    Label{"gbk", kGbk},
    Label{"x-gbk", kGbk},
    Label{"gb18030", {"gb18030", "gb18030"}},
    Label{"big5", kBig5},
    Label{"big5-hkscs", kBig5},
    Label{"cn-big5", kBig5},
    Label{"x-x-big5", kBig5},
    Label{"euc-jp", {"EUC-JP", "EUC-JP"}},
    Label{"x-euc-jp", {"EUC-JP", "EUC-JP"}},
    Label{"shift_jis", kShiftJis},
    Label{"shift-jis", kShiftJis},
    Label{"sjis", kShiftJis},
    Label{"ms932", kShiftJis},
    Label{"windows-31j", kShiftJis},
    Label{"euc-kr", kEucKr},
    Label{"korean", kEucKr},
    Label{"windows-949", kEucKr},
    Label{"ks_c_5601-1987", kEucKr},
    Label{"unicodefffe", kUtf16Be},
    Label{"utf-16be", kUtf16Be},
    Label{"csunicode", kUtf16Le},
    Label{"iso-10646-ucs-2", kUtf16Le},
    Label{"ucs-2", kUtf16Le},
    Label{"unicode", kUtf16Le},
    Label{"unicodefeff", kUtf16Le},
    Label{"utf-16", kUtf16Le},
    Label{"utf-16le", kUtf16Le},
};

bool all_ascii(std::string_view b) {
  for (const char c : b)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool starts(std::string_view b, std::string_view p) { return b.substr(0, p.size()) == p; }

bool xml_space(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

void replace_callback(const void* context, UConverterToUnicodeArgs* args, const char*, int32_t,
                      UConverterCallbackReason reason, UErrorCode* err) {
  if (reason > UCNV_IRREGULAR) return;
  *static_cast<bool*>(const_cast<void*>(context)) = true;
  const UChar fffd = 0xFFFD;
  *err = U_ZERO_ERROR;
  ucnv_cbToUWriteUChars(args, &fffd, 1, 0, err);
}

struct ConverterClose {
  void operator()(UConverter* c) const { ucnv_close(c); }
};

std::string trim_space(std::string_view s) {
  std::size_t a = 0;
  std::size_t b = s.size();
  while (a < b && (xml_space(s[a]) || s[a] == '\f')) ++a;
  while (b > a && (xml_space(s[b - 1]) || s[b - 1] == '\f')) --b;
  return std::string(s.substr(a, b - a));
}

// The declared label of an XML declaration at the start of `bytes`, if any.
std::optional<std::string> declared_label(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size() && xml_space(bytes[i])) ++i;
  const std::string_view rest = bytes.substr(i);
  if (rest.size() < 6 || rest.substr(0, 5) != "<?xml") return std::nullopt;
  const char after = rest[5];
  if (!xml_space(after) && after != '\f') return std::nullopt;
  const std::size_t close = rest.substr(0, 256).find("?>");
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view decl = rest.substr(0, close);
  if (!base::valid_utf8(decl)) return std::nullopt;
  const std::size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return std::nullopt;
  std::int32_t j = static_cast<std::int32_t>(at + 8);
  const auto n = static_cast<std::int32_t>(decl.size());
  const auto* s = reinterpret_cast<const std::uint8_t*>(decl.data());
  auto skip_white = [&] {
    while (j < n) {
      std::int32_t k = j;
      UChar32 c = 0;
      U8_NEXT(s, k, n, c);
      if (c < 0 || !u_isUWhiteSpace(c)) break;
      j = k;
    }
  };
  skip_white();
  if (j >= n || decl[static_cast<std::size_t>(j)] != '=') return std::nullopt;
  ++j;
  skip_white();
  if (j >= n) return std::nullopt;
  const char quote = decl[static_cast<std::size_t>(j)];
  if (quote != '"' && quote != '\'') return std::nullopt;
  const std::size_t end = decl.find(quote, static_cast<std::size_t>(j) + 1);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view label = decl.substr(static_cast<std::size_t>(j) + 1, end - static_cast<std::size_t>(j) - 1);
  // Unicode white space around the label is not part of it.
  std::string trimmed(label);
  while (!trimmed.empty()) {
    std::int32_t k = static_cast<std::int32_t>(trimmed.size());
    UChar32 c = 0;
    U8_PREV(reinterpret_cast<const std::uint8_t*>(trimmed.data()), 0, k, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    trimmed.resize(static_cast<std::size_t>(k));
  }
  std::int32_t k = 0;
  while (k < static_cast<std::int32_t>(trimmed.size())) {
    std::int32_t next = k;
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(trimmed.data()), next, static_cast<std::int32_t>(trimmed.size()), c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    k = next;
  }
  return trimmed.substr(static_cast<std::size_t>(k));
}

}  // namespace

std::optional<Encoding> encoding_for_label(std::string_view label) {
  std::string key = trim_space(label);
  for (char& c : key)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (const Label& l : kLabels)
    if (l.label == key) return l.encoding;
  return std::nullopt;
}

std::string fb2_decode_with(const Encoding& encoding, std::string_view bytes, std::vector<Fb2Warning>& warnings) {
  UErrorCode err = U_ZERO_ERROR;
  std::unique_ptr<UConverter, ConverterClose> conv(ucnv_open(std::string(encoding.icu_name).c_str(), &err));
  if (U_FAILURE(err) || !conv) return std::string();
  bool replaced = false;
  ucnv_setToUCallBack(conv.get(), replace_callback, &replaced, nullptr, nullptr, &err);
  std::string out;
  out.reserve(bytes.size());
  const char* src = bytes.data();
  const char* const src_end = bytes.data() + bytes.size();
  std::array<UChar, 16384> buf{};
  std::int32_t carried = 0;  // a lead surrogate whose trail is in the next chunk
  for (;;) {
    UChar* target = buf.data() + carried;
    err = U_ZERO_ERROR;
    ucnv_toUnicode(conv.get(), &target, buf.data() + buf.size(), &src, src_end, nullptr, true, &err);
    const bool more = err == U_BUFFER_OVERFLOW_ERROR;
    std::int32_t produced = static_cast<std::int32_t>(target - buf.data());
    carried = 0;
    if (more && produced > 0 && U16_IS_LEAD(buf[static_cast<std::size_t>(produced - 1)])) {
      --produced;
      carried = 1;
    }
    std::int32_t i = 0;
    while (i < produced) {
      UChar32 c = 0;
      U16_NEXT(buf.data(), i, produced, c);
      if (U_IS_SURROGATE(c)) c = 0xFFFD;
      char u8[4];
      std::int32_t len = 0;
      UBool bad = false;
      U8_APPEND(u8, len, 4, c, bad);
      (void)bad;  // c is a scalar value here, so the append cannot fail
      out.append(u8, static_cast<std::size_t>(len));
    }
    if (carried != 0) buf[0] = buf[static_cast<std::size_t>(produced)];
    if (!more) break;
  }
  if (replaced) warnings.push_back({Fb2WarningKind::BytesReplaced, {}, {}, 0});
  return out;
}

std::string fb2_decode_fallback(std::string_view bytes, std::optional<std::string> declared,
                                std::vector<Fb2Warning>& warnings) {
  const Encoding used = base::valid_utf8(bytes) ? kUtf8 : kCp1251;
  if (declared) {
    warnings.push_back({Fb2WarningKind::EncodingOverridden, std::string(used.name), *declared, 0});
  } else {
    warnings.push_back({Fb2WarningKind::EncodingGuessed, std::string(used.name), {}, 0});
  }
  return fb2_decode_with(used, bytes, warnings);
}

std::string fb2_encoding_detect(std::string_view b, std::vector<Fb2Warning>& warnings) {
  if (b.size() >= 3 && starts(b, "\xEF\xBB\xBF")) return fb2_decode_with(kUtf8, b.substr(3), warnings);
  if (b.size() >= 2 && starts(b, "\xFF\xFE")) return fb2_decode_with(kUtf16Le, b.substr(2), warnings);
  if (b.size() >= 2 && starts(b, "\xFE\xFF")) return fb2_decode_with(kUtf16Be, b.substr(2), warnings);
  if (b.size() >= 4 && starts(b, std::string_view("<\0?\0", 4))) return fb2_decode_with(kUtf16Le, b, warnings);
  if (b.size() >= 4 && starts(b, std::string_view("\0<\0?", 4))) return fb2_decode_with(kUtf16Be, b, warnings);
  const std::optional<std::string> label = declared_label(b);
  if (!label) return fb2_decode_fallback(b, std::nullopt, warnings);
  const std::optional<Encoding> enc = encoding_for_label(*label);
  if (!enc || enc->name == kUtf16Le.name || enc->name == kUtf16Be.name) return fb2_decode_fallback(b, label, warnings);
  if (enc->name == kUtf8.name) {
    if (base::valid_utf8(b)) return fb2_decode_with(kUtf8, b, warnings);
    return fb2_decode_fallback(b, label, warnings);
  }
  if (all_ascii(b)) return fb2_decode_with(*enc, b, warnings);
  if (base::valid_utf8(b)) return fb2_decode_fallback(b, label, warnings);
  return fb2_decode_with(*enc, b, warnings);
}

}  // namespace tarno::fb2
