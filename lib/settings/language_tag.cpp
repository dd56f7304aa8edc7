#include "settings/language_tag.h"

#include <array>
#include <cstdint>

namespace tarno::settings {
namespace {

struct LanguageCode {
  std::string_view alpha2;
  std::string_view terminology;
  std::string_view bibliographic;  // empty where it equals the terminology code
};

// ISO 639-1 with the ISO 639-2 codes of the same languages, by two-letter code.
constexpr std::array<LanguageCode, 183> kLanguageCodes{
    {{"aa", "aar", ""},    {"ab", "abk", ""},    {"ae", "ave", ""},    {"af", "afr", ""},    {"ak", "aka", ""},
     {"am", "amh", ""},    {"an", "arg", ""},    {"ar", "ara", ""},    {"as", "asm", ""},    {"av", "ava", ""},
     {"ay", "aym", ""},    {"az", "aze", ""},    {"ba", "bak", ""},    {"be", "bel", ""},    {"bg", "bul", ""},
     {"bi", "bis", ""},    {"bm", "bam", ""},    {"bn", "ben", ""},    {"bo", "bod", "tib"}, {"br", "bre", ""},
     {"bs", "bos", ""},    {"ca", "cat", ""},    {"ce", "che", ""},    {"ch", "cha", ""},    {"co", "cos", ""},
     {"cr", "cre", ""},    {"cs", "ces", "cze"}, {"cu", "chu", ""},    {"cv", "chv", ""},    {"cy", "cym", "wel"},
     {"da", "dan", ""},    {"de", "deu", "ger"}, {"dv", "div", ""},    {"dz", "dzo", ""},    {"ee", "ewe", ""},
     {"el", "ell", "gre"}, {"en", "eng", ""},    {"eo", "epo", ""},    {"es", "spa", ""},    {"et", "est", ""},
     {"eu", "eus", "baq"}, {"fa", "fas", "per"}, {"ff", "ful", ""},    {"fi", "fin", ""},    {"fj", "fij", ""},
     {"fo", "fao", ""},    {"fr", "fra", "fre"}, {"fy", "fry", ""},    {"ga", "gle", ""},    {"gd", "gla", ""},
     {"gl", "glg", ""},    {"gn", "grn", ""},    {"gu", "guj", ""},    {"gv", "glv", ""},    {"ha", "hau", ""},
     {"he", "heb", ""},    {"hi", "hin", ""},    {"ho", "hmo", ""},    {"hr", "hrv", ""},    {"ht", "hat", ""},
     {"hu", "hun", ""},    {"hy", "hye", "arm"}, {"hz", "her", ""},    {"ia", "ina", ""},    {"id", "ind", ""},
     {"ie", "ile", ""},    {"ig", "ibo", ""},    {"ii", "iii", ""},    {"ik", "ipk", ""},    {"io", "ido", ""},
     {"is", "isl", "ice"}, {"it", "ita", ""},    {"iu", "iku", ""},    {"ja", "jpn", ""},    {"jv", "jav", ""},
     {"ka", "kat", "geo"}, {"kg", "kon", ""},    {"ki", "kik", ""},    {"kj", "kua", ""},    {"kk", "kaz", ""},
     {"kl", "kal", ""},    {"km", "khm", ""},    {"kn", "kan", ""},    {"ko", "kor", ""},    {"kr", "kau", ""},
     {"ks", "kas", ""},    {"ku", "kur", ""},    {"kv", "kom", ""},    {"kw", "cor", ""},    {"ky", "kir", ""},
     {"la", "lat", ""},    {"lb", "ltz", ""},    {"lg", "lug", ""},    {"li", "lim", ""},    {"ln", "lin", ""},
     {"lo", "lao", ""},    {"lt", "lit", ""},    {"lu", "lub", ""},    {"lv", "lav", ""},    {"mg", "mlg", ""},
     {"mh", "mah", ""},    {"mi", "mri", "mao"}, {"mk", "mkd", "mac"}, {"ml", "mal", ""},    {"mn", "mon", ""},
     {"mr", "mar", ""},    {"ms", "msa", "may"}, {"mt", "mlt", ""},    {"my", "mya", "bur"}, {"na", "nau", ""},
     {"nb", "nob", ""},    {"nd", "nde", ""},    {"ne", "nep", ""},    {"ng", "ndo", ""},    {"nl", "nld", "dut"},
     {"nn", "nno", ""},    {"no", "nor", ""},    {"nr", "nbl", ""},    {"nv", "nav", ""},    {"ny", "nya", ""},
     {"oc", "oci", ""},    {"oj", "oji", ""},    {"om", "orm", ""},    {"or", "ori", ""},    {"os", "oss", ""},
     {"pa", "pan", ""},    {"pi", "pli", ""},    {"pl", "pol", ""},    {"ps", "pus", ""},    {"pt", "por", ""},
     {"qu", "que", ""},    {"rm", "roh", ""},    {"rn", "run", ""},    {"ro", "ron", "rum"}, {"ru", "rus", ""},
     {"rw", "kin", ""},    {"sa", "san", ""},    {"sc", "srd", ""},    {"sd", "snd", ""},    {"se", "sme", ""},
     {"sg", "sag", ""},    {"si", "sin", ""},    {"sk", "slk", "slo"}, {"sl", "slv", ""},    {"sm", "smo", ""},
     {"sn", "sna", ""},    {"so", "som", ""},    {"sq", "sqi", "alb"}, {"sr", "srp", ""},    {"ss", "ssw", ""},
     {"st", "sot", ""},    {"su", "sun", ""},    {"sv", "swe", ""},    {"sw", "swa", ""},    {"ta", "tam", ""},
     {"te", "tel", ""},    {"tg", "tgk", ""},    {"th", "tha", ""},    {"ti", "tir", ""},    {"tk", "tuk", ""},
     {"tl", "tgl", ""},    {"tn", "tsn", ""},    {"to", "ton", ""},    {"tr", "tur", ""},    {"ts", "tso", ""},
     {"tt", "tat", ""},    {"tw", "twi", ""},    {"ty", "tah", ""},    {"ug", "uig", ""},    {"uk", "ukr", ""},
     {"ur", "urd", ""},    {"uz", "uzb", ""},    {"ve", "ven", ""},    {"vi", "vie", ""},    {"vo", "vol", ""},
     {"wa", "wln", ""},    {"wo", "wol", ""},    {"xh", "xho", ""},    {"yi", "yid", ""},    {"yo", "yor", ""},
     {"za", "zha", ""},    {"zh", "zho", "chi"}, {"zu", "zul", ""}}};

std::optional<LanguageCode> table_lookup(std::string_view code) {
  for (const LanguageCode& row : kLanguageCodes) {
    if (row.alpha2 == code || row.terminology == code || (!row.bibliographic.empty() && row.bibliographic == code))
      return row;
  }
  return std::nullopt;
}

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_alpha(char c) { return is_lower(c) || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
char upper(char c) { return is_lower(c) ? static_cast<char>(c - 'a' + 'A') : c; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// Decodes the code point starting at byte i and sets len (1 for a byte that starts no valid sequence).
std::uint32_t decode_at(std::string_view s, std::size_t i, std::size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  std::uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < n; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      len = 1;
      return 0xFFFD;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  len = n;
  return cp;
}

// Decodes the code point that ends before byte `end`; len as for decode_at.
std::uint32_t decode_before(std::string_view s, std::size_t end, std::size_t& len) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  std::size_t n = 0;
  std::uint32_t cp = decode_at(s, start, n);
  if (start + n != end) {
    len = 1;
    return 0xFFFD;
  }
  len = n;
  return cp;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end) {
    std::size_t n = 0;
    if (!is_white_space(decode_at(text, begin, n))) break;
    begin += n;
  }
  while (end > begin) {
    std::size_t n = 0;
    if (!is_white_space(decode_before(text, end, n))) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

bool language_tag_valid(std::string_view tag) {
  if (tag.size() >= 36) return false;
  std::size_t dash = tag.find('-');
  std::string_view primary = tag.substr(0, dash);
  if (primary.size() < 2 || primary.size() > 3) return false;
  for (char c : primary)
    if (!is_lower(c)) return false;
  if (dash == std::string_view::npos) return true;
  std::string_view rest = tag.substr(dash + 1);
  int pieces = 0;
  while (true) {
    std::size_t next = rest.find('-');
    std::string_view piece = rest.substr(0, next);
    if (++pieces > 3 || piece.size() < 2 || piece.size() > 8) return false;
    for (char c : piece)
      if (!is_alpha(c) && !is_digit(c)) return false;
    if (next == std::string_view::npos) return true;
    rest = rest.substr(next + 1);
  }
}

std::optional<std::string> language_normalize(std::string_view text) {
  std::string_view trimmed = trim_unicode_space(text);
  if (trimmed.empty() || trimmed.size() > 35) return std::nullopt;
  std::string folded;
  for (char c : trimmed) {
    if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
    folded += c == '_' ? '-' : lower(c);
  }
  std::size_t dash = folded.find('-');
  std::string primary = folded.substr(0, dash);
  if (primary.size() < 2 || primary.size() > 3) return std::nullopt;
  for (char c : primary)
    if (!is_lower(c)) return std::nullopt;
  if (primary.size() == 3) {
    if (primary == "und" || primary == "mul" || primary == "zxx" || primary == "mis") return std::nullopt;
    if (auto row = table_lookup(primary)) primary = std::string(row->alpha2);
  } else {
    auto row = table_lookup(primary);
    if (!row || row->alpha2 != primary) return std::nullopt;
  }
  std::string tag = primary;
  if (dash != std::string::npos) {
    std::string_view rest = std::string_view(folded).substr(dash + 1);
    while (true) {
      std::size_t next = rest.find('-');
      std::string sub(rest.substr(0, next));
      bool letters = !sub.empty();
      for (char c : sub) letters = letters && is_alpha(c);
      if (letters && sub.size() == 2) {
        sub[0] = upper(sub[0]);
        sub[1] = upper(sub[1]);
      } else if (letters && sub.size() == 4) {
        sub[0] = upper(sub[0]);
      }
      tag += '-';
      tag += sub;
      if (next == std::string_view::npos) break;
      rest = rest.substr(next + 1);
    }
  }
  if (!language_tag_valid(tag)) return std::nullopt;
  return tag;
}

}  // namespace tarno::settings
