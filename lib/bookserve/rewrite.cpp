// The allow-list rewriter.
// Invariants:
//   1. The scope stack has one frame per element entered, whatever becomes of
//      it (dropped, unwrapped, switch or written); it is back at its entry
//      depth when rewrite_markup_element returns.
//   2. Only names on a keep list are written as elements, only attributes with
//      a treatment are written, and every attribute value passes its treatment
//      before it is escaped.
//   3. Nothing else is written: no comments, no processing instructions, no
//      whitespace of the writer's own.
#include "bookserve/rewrite.h"

#include <algorithm>
#include <array>
#include <mutex>
#include <unordered_set>

#include "bookserve/css.h"
#include "bookserve/text.h"
#include "bookserve/url_map.h"

namespace tarno::bookserve {
namespace {

using reader::MarkupElement;
using reader::MarkupNode;
using namespace std::string_view_literals;

enum class Treat : unsigned char { keep, language, style, css_value, reference, srcset };

struct Rule {
  Treat treat;
  ReferenceKind ref = ReferenceKind::hyperlink;
};

constexpr std::array kSvgAttributes = {"id"sv,
                                       "class"sv,
                                       "lang"sv,
                                       "transform"sv,
                                       "x"sv,
                                       "y"sv,
                                       "x1"sv,
                                       "y1"sv,
                                       "x2"sv,
                                       "y2"sv,
                                       "cx"sv,
                                       "cy"sv,
                                       "r"sv,
                                       "rx"sv,
                                       "ry"sv,
                                       "width"sv,
                                       "height"sv,
                                       "d"sv,
                                       "points"sv,
                                       "viewBox"sv,
                                       "preserveAspectRatio"sv,
                                       "version"sv,
                                       "baseProfile"sv,
                                       "fill"sv,
                                       "fill-opacity"sv,
                                       "fill-rule"sv,
                                       "stroke"sv,
                                       "stroke-width"sv,
                                       "stroke-linecap"sv,
                                       "stroke-linejoin"sv,
                                       "stroke-miterlimit"sv,
                                       "stroke-dasharray"sv,
                                       "stroke-dashoffset"sv,
                                       "stroke-opacity"sv,
                                       "opacity"sv,
                                       "color"sv,
                                       "display"sv,
                                       "visibility"sv,
                                       "overflow"sv,
                                       "clip"sv,
                                       "clip-path"sv,
                                       "clip-rule"sv,
                                       "clipPathUnits"sv,
                                       "mask"sv,
                                       "maskUnits"sv,
                                       "maskContentUnits"sv,
                                       "filter"sv,
                                       "filterUnits"sv,
                                       "primitiveUnits"sv,
                                       "flood-color"sv,
                                       "flood-opacity"sv,
                                       "lighting-color"sv,
                                       "stop-color"sv,
                                       "stop-opacity"sv,
                                       "offset"sv,
                                       "gradientUnits"sv,
                                       "gradientTransform"sv,
                                       "spreadMethod"sv,
                                       "fx"sv,
                                       "fy"sv,
                                       "fr"sv,
                                       "patternUnits"sv,
                                       "patternContentUnits"sv,
                                       "patternTransform"sv,
                                       "marker-start"sv,
                                       "marker-mid"sv,
                                       "marker-end"sv,
                                       "markerWidth"sv,
                                       "markerHeight"sv,
                                       "markerUnits"sv,
                                       "refX"sv,
                                       "refY"sv,
                                       "orient"sv,
                                       "font-family"sv,
                                       "font-size"sv,
                                       "font-weight"sv,
                                       "font-style"sv,
                                       "font-variant"sv,
                                       "font-stretch"sv,
                                       "text-anchor"sv,
                                       "text-decoration"sv,
                                       "dominant-baseline"sv,
                                       "alignment-baseline"sv,
                                       "baseline-shift"sv,
                                       "letter-spacing"sv,
                                       "word-spacing"sv,
                                       "writing-mode"sv,
                                       "direction"sv,
                                       "unicode-bidi"sv,
                                       "dx"sv,
                                       "dy"sv,
                                       "rotate"sv,
                                       "textLength"sv,
                                       "lengthAdjust"sv,
                                       "startOffset"sv,
                                       "method"sv,
                                       "spacing"sv,
                                       "side"sv,
                                       "in"sv,
                                       "in2"sv,
                                       "result"sv,
                                       "stdDeviation"sv,
                                       "mode"sv,
                                       "operator"sv,
                                       "k1"sv,
                                       "k2"sv,
                                       "k3"sv,
                                       "k4"sv,
                                       "values"sv,
                                       "type"sv,
                                       "tableValues"sv,
                                       "slope"sv,
                                       "intercept"sv,
                                       "amplitude"sv,
                                       "exponent"sv,
                                       "scale"sv,
                                       "xChannelSelector"sv,
                                       "yChannelSelector"sv,
                                       "radius"sv,
                                       "order"sv,
                                       "kernelMatrix"sv,
                                       "divisor"sv,
                                       "bias"sv,
                                       "targetX"sv,
                                       "targetY"sv,
                                       "edgeMode"sv,
                                       "kernelUnitLength"sv,
                                       "preserveAlpha"sv,
                                       "surfaceScale"sv,
                                       "diffuseConstant"sv,
                                       "specularConstant"sv,
                                       "specularExponent"sv,
                                       "azimuth"sv,
                                       "elevation"sv,
                                       "pointsAtX"sv,
                                       "pointsAtY"sv,
                                       "pointsAtZ"sv,
                                       "limitingConeAngle"sv,
                                       "baseFrequency"sv,
                                       "numOctaves"sv,
                                       "seed"sv,
                                       "stitchTiles"sv,
                                       "z"sv,
                                       "vector-effect"sv,
                                       "paint-order"sv,
                                       "shape-rendering"sv,
                                       "text-rendering"sv,
                                       "image-rendering"sv,
                                       "color-interpolation"sv,
                                       "color-interpolation-filters"sv,
                                       "color-rendering"sv,
                                       "requiredFeatures"sv,
                                       "requiredExtensions"sv,
                                       "systemLanguage"sv,
                                       "role"sv};
static_assert(kSvgAttributes.size() == 155);

constexpr std::array kMathAttributes = {"id"sv,
                                        "class"sv,
                                        "dir"sv,
                                        "display"sv,
                                        "displaystyle"sv,
                                        "scriptlevel"sv,
                                        "mathvariant"sv,
                                        "mathsize"sv,
                                        "mathcolor"sv,
                                        "mathbackground"sv,
                                        "fence"sv,
                                        "separator"sv,
                                        "stretchy"sv,
                                        "symmetric"sv,
                                        "largeop"sv,
                                        "movablelimits"sv,
                                        "accent"sv,
                                        "accentunder"sv,
                                        "lspace"sv,
                                        "rspace"sv,
                                        "linethickness"sv,
                                        "numalign"sv,
                                        "denomalign"sv,
                                        "bevelled"sv,
                                        "columnalign"sv,
                                        "rowalign"sv,
                                        "columnspan"sv,
                                        "rowspan"sv,
                                        "columnlines"sv,
                                        "rowlines"sv,
                                        "frame"sv,
                                        "framespacing"sv,
                                        "equalrows"sv,
                                        "equalcolumns"sv,
                                        "width"sv,
                                        "height"sv,
                                        "depth"sv,
                                        "voffset"sv,
                                        "notation"sv,
                                        "open"sv,
                                        "close"sv,
                                        "separators"sv,
                                        "form"sv,
                                        "minsize"sv,
                                        "maxsize"sv,
                                        "encoding"sv,
                                        "alttext"sv,
                                        "align"sv,
                                        "columnspacing"sv,
                                        "rowspacing"sv,
                                        "selection"sv};
static_assert(kMathAttributes.size() == 51);

constexpr std::array kHtmlAttributes = {
    "style"sv,   "href"sv,       "name"sv,        "hreflang"sv,    "src"sv,     "srcset"sv,   "usemap"sv,  "alt"sv,
    "width"sv,   "height"sv,     "sizes"sv,       "align"sv,       "border"sv,  "hspace"sv,   "vspace"sv,  "shape"sv,
    "coords"sv,  "background"sv, "cellpadding"sv, "cellspacing"sv, "summary"sv, "frame"sv,    "rules"sv,   "bgcolor"sv,
    "colspan"sv, "rowspan"sv,    "headers"sv,     "scope"sv,       "abbr"sv,    "valign"sv,   "nowrap"sv,  "axis"sv,
    "char"sv,    "charoff"sv,    "span"sv,        "start"sv,       "type"sv,    "reversed"sv, "compact"sv, "value"sv,
    "size"sv,    "noshade"sv,    "clear"sv,       "face"sv,        "color"sv,   "text"sv,     "link"sv,    "vlink"sv,
    "alink"sv,   "datetime"sv,   "open"sv,        "media"sv,       "rel"sv,     "charset"sv,  "content"sv, "space"sv};
static_assert(kHtmlAttributes.size() == 56);

bool in(std::span<const std::string_view> list, std::string_view name) {
  return std::find(list.begin(), list.end(), name) != list.end();
}

// One XHTML element's further attributes beyond the common ones.
struct ElementAttrs {
  std::string_view element;
  std::string_view keep;  // space-separated
};

constexpr ElementAttrs kXhtmlExtra[] = {
    {"a", "hreflang name"},
    {"area", "alt coords shape"},
    {"body", "alink bgcolor link text vlink"},
    {"br", "clear"},
    {"caption", "align"},
    {"col", "align span valign width"},
    {"colgroup", "align span valign width"},
    {"data", "value"},
    {"del", "datetime"},
    {"ins", "datetime"},
    {"time", "datetime"},
    {"details", "open"},
    {"div", "align"},
    {"p", "align"},
    {"h1", "align"},
    {"h2", "align"},
    {"h3", "align"},
    {"h4", "align"},
    {"h5", "align"},
    {"h6", "align"},
    {"font", "color face size"},
    {"hr", "align noshade size width"},
    {"img", "align alt border height hspace sizes vspace width"},
    {"li", "type value"},
    {"map", "name"},
    {"ol", "compact reversed start type"},
    {"style", "media"},
    {"table", "align bgcolor border cellpadding cellspacing frame rules summary width"},
    {"tbody", "align bgcolor char charoff valign"},
    {"tfoot", "align bgcolor char charoff valign"},
    {"thead", "align bgcolor char charoff valign"},
    {"tr", "align bgcolor char charoff valign"},
    {"td", "abbr align axis bgcolor char charoff colspan headers height nowrap rowspan scope valign width"},
    {"th", "abbr align axis bgcolor char charoff colspan headers height nowrap rowspan scope valign width"},
    {"ul", "compact type"},
};

bool word_in(std::string_view words, std::string_view word) {
  std::size_t start = 0;
  while (start <= words.size()) {
    const std::size_t space = words.find(' ', start);
    const std::size_t end = space == std::string_view::npos ? words.size() : space;
    if (words.substr(start, end - start) == word) return true;
    if (space == std::string_view::npos) break;
    start = space + 1;
  }
  return false;
}

bool is_aria(std::string_view name) {
  if (name.size() < 6 || name.size() > 64 || !name.starts_with("aria-")) return false;
  for (char c : name.substr(5))
    if (c < 'a' || c > 'z') return false;
  return true;
}

std::optional<Rule> xhtml_rule(std::string_view element, std::string_view attr) {
  if (attr == "id" || attr == "class" || attr == "title" || attr == "dir" || attr == "hidden" || attr == "role")
    return Rule{Treat::keep};
  if (attr == "lang") return Rule{Treat::language};
  if (attr == "style") return Rule{Treat::style};
  if (is_aria(attr)) return Rule{Treat::keep};
  if (element == "a" && attr == "href") return Rule{Treat::reference, ReferenceKind::hyperlink};
  if (element == "area" && attr == "href") return Rule{Treat::reference, ReferenceKind::book_link};
  if ((element == "body" || element == "table" || element == "td" || element == "th") && attr == "background")
    return Rule{Treat::reference, ReferenceKind::resource};
  if (element == "img") {
    if (attr == "src") return Rule{Treat::reference, ReferenceKind::resource};
    if (attr == "srcset") return Rule{Treat::srcset};
    if (attr == "usemap") return Rule{Treat::reference, ReferenceKind::fragment};
  }
  for (const ElementAttrs& row : kXhtmlExtra)
    if (row.element == element) return word_in(row.keep, attr) ? std::optional<Rule>(Rule{Treat::keep}) : std::nullopt;
  return std::nullopt;
}

std::optional<ReferenceKind> svg_reference_kind(std::string_view element) {
  if (element == "a") return ReferenceKind::book_link;
  if (element == "image" || element == "feImage") return ReferenceKind::resource;
  if (element == "use" || element == "filter" || element == "pattern" || element == "textPath" ||
      element == "linearGradient" || element == "radialGradient")
    return ReferenceKind::fragment;
  return std::nullopt;
}

std::optional<Rule> svg_rule(std::string_view element, std::string_view attr) {
  if (attr == "href") {
    if (auto kind = svg_reference_kind(element)) return Rule{Treat::reference, *kind};
    return std::nullopt;
  }
  if (attr == "style") return Rule{Treat::style};
  if (is_aria(attr)) return Rule{Treat::keep};
  if (in(kSvgAttributes, attr)) return Rule{Treat::css_value};
  return std::nullopt;
}

std::optional<Rule> mathml_rule(std::string_view attr) {
  if (attr == "style") return Rule{Treat::style};
  if (in(kMathAttributes, attr)) return Rule{Treat::keep};
  return std::nullopt;
}

bool language_ok(std::string_view v) {
  return std::all_of(v.begin(), v.end(), [](char c) { return is_ascii_alnum(c) || c == '-'; });
}

bool srcset_ok(std::string_view value, std::string_view base) {
  if (ascii_lower(value).find("data:") != std::string::npos) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = value.find(',', start);
    const std::string_view candidate =
        value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    while (i < candidate.size()) {
      while (i < candidate.size() && is_ascii_space(candidate[i])) ++i;
      const std::size_t s = i;
      while (i < candidate.size() && !is_ascii_space(candidate[i])) ++i;
      if (i > s) tokens.push_back(candidate.substr(s, i - s));
    }
    if (tokens.empty()) return false;
    auto mapped = map_book_reference(ReferenceKind::resource, tokens[0], base);
    if (!mapped || *mapped != tokens[0]) return false;
    for (std::size_t k = 1; k < tokens.size(); ++k) {
      std::string_view d = tokens[k];
      std::size_t end = d.size();
      while (end > 0 && (d[end - 1] == 'w' || d[end - 1] == 'x')) --end;
      if (end == d.size() || end == 0) return false;
      for (char c : d.substr(0, end))
        if (!is_ascii_digit(c) && c != '.') return false;
    }
    if (comma == std::string_view::npos) return true;
    start = comma + 1;
  }
}

// The costly treatments, through the writer's memo: the text to write, or
// nothing when the attribute is dropped.
const std::optional<std::string>& treated_value(MarkupWriter& w, const Rule& rule, std::string_view value) {
  const std::size_t slot = rule.treat == Treat::style       ? 0
                           : rule.treat == Treat::css_value ? 1
                                                            : 2 + static_cast<std::size_t>(rule.ref);
  MarkupWriter::Memo& memo = w.memo[slot];
  if (memo.filled && memo.value == value) return memo.result;
  memo.filled = true;
  memo.value.assign(value);
  switch (rule.treat) {
    case Treat::style: {
      std::string clean = css_sanitize_sheet(value, w.base);
      memo.result = clean.empty() ? std::nullopt : std::optional<std::string>(std::move(clean));
      break;
    }
    case Treat::css_value:
      memo.result = css_value_is_safe(value, w.base) ? std::optional<std::string>(value) : std::nullopt;
      break;
    default:
      memo.result = map_book_reference(rule.ref, value, w.base);
      break;
  }
  return memo.result;
}

// Writes ` name="value"` when the value passes the rule's treatment; answers
// whether it was written.
bool write_treated(MarkupWriter& w, std::string_view name, const Rule& rule, std::string_view value) {
  switch (rule.treat) {
    case Treat::keep:
      break;
    case Treat::language:
      if (!language_ok(value)) return false;
      break;
    case Treat::srcset:
      if (!srcset_ok(value, w.base)) return false;
      break;
    case Treat::style:
    case Treat::css_value:
    case Treat::reference: {
      const std::optional<std::string>& result = treated_value(w, rule, value);
      if (!result) return false;
      write_markup_attribute(w.out, name, *result);
      return true;
    }
  }
  write_markup_attribute(w.out, name, value);
  return true;
}

std::optional<std::string> resolve_namespace(const ScopeStack& stack, std::string_view prefix) {
  if (prefix == "xml") return std::string(kXmlNs);
  for (auto scope = stack.rbegin(); scope != stack.rend(); ++scope)
    for (const auto& [p, uri] : *scope)
      if (p == prefix) return uri;
  if (auto builtin = builtin_prefix_namespace(prefix)) return std::string(*builtin);
  return std::nullopt;
}

using Attributes = std::vector<std::pair<std::string, std::string>>;

// The names already written on one start tag. Names are unique as the book
// wrote them, so only names that the rewrite folds together (XHTML names that
// differ in case, two prefixes of one namespace) meet here. Most tags have a
// few attributes: the first eight need no allocation.
class WrittenNames {
 public:
  explicit WrittenNames(bool fold_case) : fold_case_(fold_case) {}

  [[nodiscard]] bool contains(std::string_view name) const {
    for (std::size_t i = 0; i < count_; ++i)
      if (same(at(i), name)) return true;
    return false;
  }

  void add(std::string_view name) {
    if (count_ < inline_.size()) {
      inline_[count_] = name;
    } else {
      more_.push_back(name);
    }
    ++count_;
  }

 private:
  [[nodiscard]] std::string_view at(std::size_t i) const {
    return i < inline_.size() ? inline_[i] : more_[i - inline_.size()];
  }
  [[nodiscard]] bool same(std::string_view a, std::string_view b) const {
    return fold_case_ ? ascii_iequal(a, b) : a == b;
  }

  bool fold_case_;
  std::size_t count_ = 0;
  std::array<std::string_view, 8> inline_{};
  std::vector<std::string_view> more_;
};

// The rule and the written name of a prefixed attribute (local part already
// lower-cased for XHTML), or nothing.
std::optional<std::pair<std::string_view, Rule>> prefixed_rule(const MarkupWriter& w, std::string_view name,
                                                               std::string_view local, NamespaceKind kind,
                                                               std::string_view element) {
  const auto ns = resolve_namespace(w.scopes, name.substr(0, name.find(':')));
  if (!ns) return std::nullopt;
  if (*ns == kOpsNs && local == "type") return std::pair{"epub:type"sv, Rule{Treat::keep}};
  if (*ns == kXlinkNs && local == "href" && kind == NamespaceKind::svg) {
    if (auto ref = svg_reference_kind(element)) return std::pair{"xlink:href"sv, Rule{Treat::reference, *ref}};
    return std::nullopt;
  }
  if (*ns == kXmlNs && local == "lang") return std::pair{"xml:lang"sv, Rule{Treat::language}};
  if (*ns == kXmlNs && local == "space") return std::pair{"xml:space"sv, Rule{Treat::keep}};
  return std::nullopt;
}

// Writes the attributes of a kept element other than XHTML link and meta,
// in document order, each through its treatment; the first of two that are
// written under one name wins.
void write_attributes(MarkupWriter& w, const MarkupElement& e, NamespaceKind kind, std::string_view element) {
  const bool xhtml = kind == NamespaceKind::xhtml;
  WrittenNames written(xhtml);
  std::string lowered;  // an XHTML name's local part in lower case
  for (const auto& [name, value] : e.attributes) {
    if (name == "xmlns" || name.starts_with("xmlns:")) continue;
    std::string_view local = local_name(name);
    if (xhtml) {
      lowered.assign(local);
      for (char& c : lowered) c = base::ascii_lower(c);
      local = lowered;
    }
    std::string_view written_name;
    std::optional<Rule> rule;
    const bool prefixed = name.find(':') != std::string::npos;
    if (prefixed) {
      if (auto found = prefixed_rule(w, name, local, kind, element)) std::tie(written_name, rule) = *found;
    } else {
      written_name = local;
      if (xhtml) {
        rule = xhtml_rule(element, local);
      } else if (kind == NamespaceKind::svg) {
        rule = svg_rule(element, local);
      } else if (kind == NamespaceKind::mathml) {
        rule = mathml_rule(local);
      }
    }
    if (!rule || written.contains(written_name)) continue;
    // An unprefixed name is remembered as the book wrote it (`lowered` is
    // reused); for XHTML the list compares it folded, as it was written.
    if (write_treated(w, written_name, *rule, value)) written.add(prefixed ? written_name : std::string_view(name));
  }
}

const std::string* first_attr_ci(const MarkupElement& e, std::string_view name) {
  for (const auto& [n, v] : e.attributes)
    if (ascii_iequal(n, name)) return &v;
  return nullptr;
}

// link and meta are rebuilt; nothing when the element is dropped.
std::optional<Attributes> rebuild_link_meta(const MarkupElement& e, std::string_view element, std::string_view base) {
  if (e.attributes.empty()) return std::nullopt;
  Attributes out;
  if (element == "link") {
    const std::string* rel = first_attr_ci(e, "rel");
    const std::string* href = first_attr_ci(e, "href");
    if (!rel || !href || trim_ascii_space(ascii_lower(*rel)) != "stylesheet") return std::nullopt;
    auto mapped = map_book_reference(ReferenceKind::book_link, *href, base);
    if (!mapped) return std::nullopt;
    out.emplace_back("rel", "stylesheet");
    out.emplace_back("href", std::move(*mapped));
    if (const std::string* type = first_attr_ci(e, "type")) {
      const std::string_view t = trim_unicode_space(*type);
      if (ascii_iequal(t, "text/css")) out.emplace_back("type", std::string(t));
    }
    return out;
  }
  if (first_attr_ci(e, "charset")) {
    out.emplace_back("charset", "utf-8");
    return out;
  }
  const std::string* name = first_attr_ci(e, "name");
  const std::string* content = first_attr_ci(e, "content");
  if (!name || !content || ascii_lower(trim_unicode_space(*name)) != "viewport") return std::nullopt;
  for (char c : *content)
    if (!is_ascii_alnum(c) && c != ' ' && c != ',' && c != '-' && c != '.' && c != '=') return std::nullopt;
  out.emplace_back("name", "viewport");
  out.emplace_back("content", *content);
  return out;
}

NamespaceKind own_default_kind(const MarkupElement& e, NamespaceKind given) {
  for (const auto& [name, value] : e.attributes) {
    if (name != "xmlns") continue;
    if (value.empty()) return given;
    return namespace_kind_of(value);
  }
  return given;
}

void write_children(MarkupWriter& w, const MarkupElement& e, NamespaceKind default_kind,
                    std::optional<NamespaceKind> parent_kind) {
  for (const MarkupNode& child : e.children) {
    if (const auto* text = std::get_if<std::string>(&child))
      escape_markup_text(*text, w.out);
    else
      rewrite_markup_element(w, std::get<MarkupElement>(child), default_kind, parent_kind, {});
  }
}

void write_switch(MarkupWriter& w, const MarkupElement& e, NamespaceKind children_default,
                  std::optional<NamespaceKind> parent_kind) {
  for (const MarkupNode& child : e.children) {
    const auto* c = std::get_if<MarkupElement>(&child);
    if (!c) continue;
    namespace_scope_push(w.scopes, c->attributes);
    const NamespaceKind own = own_default_kind(*c, children_default);
    const NameKind nk = markup_name_kind(w.scopes, c->name, own);
    if (nk.kind == NamespaceKind::ops && nk.local == "default") write_children(w, *c, own, parent_kind);
    w.scopes.pop_back();
  }
}

void write_kept(MarkupWriter& w, const MarkupElement& e, const std::string& local, NamespaceKind kind,
                NamespaceKind children_default, std::optional<NamespaceKind> parent_kind, std::string_view extra,
                const Attributes* rebuilt) {
  w.out.push_back('<');
  w.out.append(local);
  if (!parent_kind || *parent_kind != kind) {
    w.out.append(" xmlns=\"");
    w.out.append(namespace_of_kind(kind));
    w.out.push_back('"');
  }
  w.out.append(extra);
  if (rebuilt) {
    for (const auto& [name, value] : *rebuilt) write_markup_attribute(w.out, name, value);
  } else {
    write_attributes(w, e, kind, local);
  }
  if (local == "style" && (kind == NamespaceKind::xhtml || kind == NamespaceKind::svg)) {
    w.out.push_back('>');
    escape_markup_text(css_sanitize_sheet(reader::element_text(e), w.base), w.out);
    w.out.append("</style>");
    return;
  }
  if (e.children.empty()) {
    w.out.append("/>");
    return;
  }
  w.out.push_back('>');
  write_children(w, e, children_default, kind);
  w.out.append("</");
  w.out.append(local);
  w.out.push_back('>');
}

}  // namespace

NameKind markup_name_kind(const ScopeStack& stack, std::string_view qname, NamespaceKind default_kind) {
  const std::size_t colon = qname.find(':');
  const std::string_view local = local_name(qname);
  if (colon == std::string_view::npos) return {default_kind, local};
  const auto ns = resolve_namespace(stack, qname.substr(0, colon));
  return {ns ? namespace_kind_of(*ns) : NamespaceKind::other, local};
}

bool markup_name_allowed(std::string_view lower_name) {
  // The lower-cased names live in `storage`; the set holds views of them, so
  // a lookup builds no string.
  struct Names {
    std::vector<std::string> storage;
    std::unordered_set<std::string_view> set;
  };
  static const Names names = [] {
    Names n;
    for (std::string_view name : {"id"sv, "class"sv, "title"sv, "lang"sv, "dir"sv, "hidden"sv, "role"sv})
      n.storage.emplace_back(name);
    for (auto list :
         {std::span<const std::string_view>(kHtmlAttributes), std::span<const std::string_view>(kSvgAttributes),
          std::span<const std::string_view>(kMathAttributes)})
      for (std::string_view name : list) n.storage.push_back(ascii_lower(name));
    n.set.insert(n.storage.begin(), n.storage.end());
    return n;
  }();
  return names.set.count(lower_name) != 0 || is_aria(lower_name);
}

void rewrite_markup_element(MarkupWriter& w, const MarkupElement& e, NamespaceKind default_kind,
                            std::optional<NamespaceKind> parent_kind, std::string_view extra) {
  namespace_scope_push(w.scopes, e.attributes);
  const NamespaceKind own = own_default_kind(e, default_kind);
  const bool prefixed = e.name.find(':') != std::string::npos;
  NameKind nk = markup_name_kind(w.scopes, e.name, own);
  NamespaceKind kind = nk.kind;
  std::string local(nk.local);
  if (kind == NamespaceKind::xhtml) {
    for (char& c : local) c = base::ascii_lower(c);
    if (local == "svg")
      kind = NamespaceKind::svg;
    else if (local == "math")
      kind = NamespaceKind::mathml;
  }
  const NamespaceKind children_default =
      !prefixed && (kind == NamespaceKind::svg || kind == NamespaceKind::mathml) ? kind : own;
  if (kind == NamespaceKind::ops && local == "switch") {
    write_switch(w, e, children_default, parent_kind);
  } else if (element_dropped(kind, local)) {
    // dropped with its whole subtree
  } else if (element_kept(kind, local)) {
    if (kind == NamespaceKind::xhtml && (local == "link" || local == "meta")) {
      if (auto attributes = rebuild_link_meta(e, local, w.base))
        write_kept(w, e, local, kind, children_default, parent_kind, extra, &*attributes);
    } else {
      write_kept(w, e, local, kind, children_default, parent_kind, extra, nullptr);
    }
  } else {
    write_children(w, e, children_default, parent_kind);
  }
  w.scopes.pop_back();
}

std::string content_document_write(const MarkupElement& root, bool svg, std::string_view path, std::size_t size_hint) {
  static constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  const std::string declarations =
      std::string(" xmlns:epub=\"") + std::string(kOpsNs) + "\" xmlns:xlink=\"" + std::string(kXlinkNs) + "\"";
  MarkupWriter w;
  w.base = std::string(path);
  w.out.reserve(std::max<std::size_t>(4096, size_hint));
  namespace_scope_push(w.scopes, root.attributes);
  const NameKind nk = markup_name_kind(w.scopes, root.name, svg ? NamespaceKind::svg : NamespaceKind::xhtml);
  const NamespaceKind root_kind = nk.kind;
  const std::string root_local(nk.local);
  w.scopes.pop_back();
  w.out.append(kDeclaration);
  if (!svg) {
    w.out.append("<!DOCTYPE html>\n");
    if (root_kind == NamespaceKind::xhtml && ascii_iequal(root_local, "html")) {
      rewrite_markup_element(w, root, NamespaceKind::xhtml, std::nullopt, declarations);
    } else {
      w.out.append("<html xmlns=\"");
      w.out.append(kXhtmlNs);
      w.out.append("\"" + declarations + "><head><meta charset=\"utf-8\"/></head><body>");
      rewrite_markup_element(w, root, NamespaceKind::xhtml, NamespaceKind::xhtml, {});
      w.out.append("</body></html>");
    }
  } else if (root_kind == NamespaceKind::svg && root_local == "svg") {
    rewrite_markup_element(w, root, NamespaceKind::svg, std::nullopt, declarations);
  } else {
    w.out.append("<svg xmlns=\"");
    w.out.append(kSvgNs);
    w.out.append("\"" + declarations + ">");
    rewrite_markup_element(w, root, NamespaceKind::svg, NamespaceKind::svg, {});
    w.out.append("</svg>");
  }
  w.out.push_back('\n');
  return std::move(w.out);
}

// ---- NCX ----

namespace {

struct NcxRow {
  std::string_view element;
  std::string_view attributes;
};

constexpr NcxRow kNcxRows[] = {
    {"ncx", "version xml:lang dir"},
    {"head", "id xml:lang dir"},
    {"meta", "name content scheme"},
    {"docTitle", "id xml:lang dir"},
    {"docAuthor", "id xml:lang dir"},
    {"navInfo", "id xml:lang dir"},
    {"navLabel", "id xml:lang dir"},
    {"text", "id class"},
    {"navMap", "id"},
    {"navPoint", "id class playOrder"},
    {"content", "id src"},
    {"navList", "id class"},
    {"pageList", "id class"},
    {"navTarget", "id value class playOrder"},
    {"pageTarget", "id value type class playOrder"},
};

const NcxRow* ncx_row(std::string_view element) {
  for (const NcxRow& row : kNcxRows)
    if (row.element == element) return &row;
  return nullptr;
}

}  // namespace

void ncx_write(const MarkupElement& e, std::string_view path, ScopeStack& stack, std::string& out, bool is_root) {
  namespace_scope_push(stack, e.attributes);
  const auto ns = element_namespace_uri(stack, e.name);
  const std::string_view local = local_name(e.name);
  const NcxRow* row = ncx_row(local);
  const bool written = (!ns || *ns == kNcxNs) && row && (is_root ? local == "ncx" : local != "ncx");
  if (!written) {
    stack.pop_back();
    return;
  }
  out.push_back('<');
  out.append(local);
  if (is_root) write_markup_attribute(out, "xmlns", kNcxNs);
  std::vector<std::string> seen;
  for (const auto& [name, value] : e.attributes) {
    std::string written_name;
    if (name.find(':') == std::string::npos) {
      written_name = name;
    } else {
      const auto ans = attribute_namespace_uri(stack, name);
      if (!ans || *ans != kXmlNs) continue;
      written_name = "xml:" + std::string(local_name(name));
    }
    if (!word_in(row->attributes, written_name)) continue;
    if (std::find(seen.begin(), seen.end(), written_name) != seen.end()) continue;
    if (written_name == "src") {
      auto mapped = map_book_reference(ReferenceKind::book_link, value, path);
      if (!mapped || mapped->empty()) continue;
      seen.push_back(written_name);
      write_markup_attribute(out, written_name, *mapped);
      continue;
    }
    seen.push_back(written_name);
    write_markup_attribute(out, written_name, value);
  }
  out.push_back('>');
  for (const MarkupNode& child : e.children) {
    if (const auto* text = std::get_if<std::string>(&child))
      escape_markup_text(*text, out);
    else
      ncx_write(std::get<MarkupElement>(child), path, stack, out, false);
  }
  out.append("</");
  out.append(local);
  out.push_back('>');
  stack.pop_back();
}

std::string ncx_document_write(const MarkupElement& root, std::string_view path) {
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
  ScopeStack stack;
  ncx_write(root, path, stack, out, true);
  out.push_back('\n');
  return out;
}

}  // namespace tarno::bookserve
