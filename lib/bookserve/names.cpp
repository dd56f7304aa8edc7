#include "bookserve/names.h"

#include <algorithm>
#include <array>
#include <unordered_set>

namespace tarno::bookserve {
namespace {

using namespace std::string_view_literals;

constexpr std::array kXhtmlDrop = {"script"sv, "template"sv, "iframe"sv,      "frame"sv,   "frameset"sv, "object"sv,
                                   "embed"sv,  "applet"sv,   "param"sv,       "audio"sv,   "video"sv,    "source"sv,
                                   "track"sv,  "textarea"sv, "select"sv,      "option"sv,  "optgroup"sv, "datalist"sv,
                                   "button"sv, "input"sv,    "keygen"sv,      "output"sv,  "progress"sv, "meter"sv,
                                   "base"sv,   "portal"sv,   "fencedframe"sv, "isindex"sv, "xml"sv,      "slot"sv};
constexpr std::array kXhtmlKeep = {
    "html"sv,    "head"sv,    "title"sv,  "body"sv,    "style"sv,      "link"sv,       "meta"sv,  "div"sv,
    "span"sv,    "p"sv,       "br"sv,     "hr"sv,      "h1"sv,         "h2"sv,         "h3"sv,    "h4"sv,
    "h5"sv,      "h6"sv,      "header"sv, "footer"sv,  "section"sv,    "article"sv,    "aside"sv, "nav"sv,
    "main"sv,    "address"sv, "hgroup"sv, "figure"sv,  "figcaption"sv, "blockquote"sv, "q"sv,     "cite"sv,
    "pre"sv,     "code"sv,    "kbd"sv,    "samp"sv,    "var"sv,        "tt"sv,         "em"sv,    "strong"sv,
    "b"sv,       "i"sv,       "u"sv,      "s"sv,       "strike"sv,     "small"sv,      "big"sv,   "sub"sv,
    "sup"sv,     "mark"sv,    "abbr"sv,   "acronym"sv, "dfn"sv,        "del"sv,        "ins"sv,   "bdi"sv,
    "bdo"sv,     "ruby"sv,    "rt"sv,     "rp"sv,      "rb"sv,         "rtc"sv,        "wbr"sv,   "time"sv,
    "data"sv,    "center"sv,  "font"sv,   "a"sv,       "img"sv,        "map"sv,        "area"sv,  "ol"sv,
    "ul"sv,      "li"sv,      "dl"sv,     "dt"sv,      "dd"sv,         "menu"sv,       "table"sv, "caption"sv,
    "thead"sv,   "tbody"sv,   "tfoot"sv,  "tr"sv,      "td"sv,         "th"sv,         "col"sv,   "colgroup"sv,
    "details"sv, "summary"sv};
constexpr std::array kSvgDrop = {
    "script"sv,    "foreignObject"sv, "animate"sv,       "animateColor"sv, "animateMotion"sv, "animateTransform"sv,
    "set"sv,       "mpath"sv,         "discard"sv,       "handler"sv,      "listener"sv,      "iframe"sv,
    "video"sv,     "audio"sv,         "canvas"sv,        "cursor"sv,       "metadata"sv,      "font"sv,
    "font-face"sv, "glyph"sv,         "missing-glyph"sv, "tref"sv};
constexpr std::array kSvgKeep = {"svg"sv,
                                 "g"sv,
                                 "defs"sv,
                                 "desc"sv,
                                 "title"sv,
                                 "symbol"sv,
                                 "use"sv,
                                 "image"sv,
                                 "switch"sv,
                                 "a"sv,
                                 "path"sv,
                                 "rect"sv,
                                 "circle"sv,
                                 "ellipse"sv,
                                 "line"sv,
                                 "polyline"sv,
                                 "polygon"sv,
                                 "text"sv,
                                 "tspan"sv,
                                 "textPath"sv,
                                 "linearGradient"sv,
                                 "radialGradient"sv,
                                 "stop"sv,
                                 "pattern"sv,
                                 "clipPath"sv,
                                 "mask"sv,
                                 "marker"sv,
                                 "filter"sv,
                                 "feBlend"sv,
                                 "feColorMatrix"sv,
                                 "feComponentTransfer"sv,
                                 "feComposite"sv,
                                 "feConvolveMatrix"sv,
                                 "feDiffuseLighting"sv,
                                 "feDisplacementMap"sv,
                                 "feDistantLight"sv,
                                 "feDropShadow"sv,
                                 "feFlood"sv,
                                 "feFuncA"sv,
                                 "feFuncB"sv,
                                 "feFuncG"sv,
                                 "feFuncR"sv,
                                 "feGaussianBlur"sv,
                                 "feImage"sv,
                                 "feMerge"sv,
                                 "feMergeNode"sv,
                                 "feMorphology"sv,
                                 "feOffset"sv,
                                 "fePointLight"sv,
                                 "feSpecularLighting"sv,
                                 "feSpotLight"sv,
                                 "feTile"sv,
                                 "feTurbulence"sv,
                                 "style"sv,
                                 "view"sv};
constexpr std::array kMathDrop = {"annotation-xml"sv, "mglyph"sv};
constexpr std::array kMathKeep = {
    "math"sv,        "mrow"sv,     "mi"sv,        "mo"sv,         "mn"sv,          "ms"sv,         "mtext"sv,
    "mspace"sv,      "msub"sv,     "msup"sv,      "msubsup"sv,    "munder"sv,      "mover"sv,      "munderover"sv,
    "mfrac"sv,       "msqrt"sv,    "mroot"sv,     "mstyle"sv,     "merror"sv,      "mpadded"sv,    "mphantom"sv,
    "mfenced"sv,     "menclose"sv, "mtable"sv,    "mtr"sv,        "mtd"sv,         "mlabeledtr"sv, "mmultiscripts"sv,
    "mprescripts"sv, "none"sv,     "semantics"sv, "annotation"sv, "maligngroup"sv, "malignmark"sv, "mstack"sv,
    "mlongdiv"sv,    "msgroup"sv,  "msrow"sv,     "mscarries"sv,  "mscarry"sv,     "msline"sv};
constexpr std::array kOpsDrop = {"trigger"sv, "case"sv};

static_assert(kXhtmlDrop.size() == 30 && kXhtmlKeep.size() == 90 && kSvgDrop.size() == 22 && kSvgKeep.size() == 55 &&
              kMathKeep.size() == 41);

using NameSet = std::unordered_set<std::string_view>;

NameSet name_set(std::span<const std::string_view> list) { return NameSet(list.begin(), list.end()); }

// The element tables as hash sets, built once; every element of every served
// document is looked up in them.
const NameSet& drop_set(NamespaceKind kind) {
  static const std::array<NameSet, 5> sets = {name_set(kXhtmlDrop), name_set(kSvgDrop), name_set(kMathDrop),
                                              name_set(kOpsDrop), NameSet{}};
  return sets[static_cast<std::size_t>(kind)];
}

const NameSet& keep_set(NamespaceKind kind) {
  static const std::array<NameSet, 5> sets = {name_set(kXhtmlKeep), name_set(kSvgKeep), name_set(kMathKeep), NameSet{},
                                              NameSet{}};
  return sets[static_cast<std::size_t>(kind)];
}

}  // namespace

NamespaceKind namespace_kind_of(std::string_view uri) {
  if (uri == kXhtmlNs) return NamespaceKind::xhtml;
  if (uri == kSvgNs) return NamespaceKind::svg;
  if (uri == kMathMlNs) return NamespaceKind::mathml;
  if (uri == kOpsNs) return NamespaceKind::ops;
  return NamespaceKind::other;
}

std::string_view namespace_of_kind(NamespaceKind kind) {
  switch (kind) {
    case NamespaceKind::xhtml:
      return kXhtmlNs;
    case NamespaceKind::svg:
      return kSvgNs;
    case NamespaceKind::mathml:
      return kMathMlNs;
    case NamespaceKind::ops:
      return kOpsNs;
    case NamespaceKind::other:
      break;
  }
  return {};
}

std::span<const std::string_view> element_drop_list(NamespaceKind kind) {
  switch (kind) {
    case NamespaceKind::xhtml:
      return kXhtmlDrop;
    case NamespaceKind::svg:
      return kSvgDrop;
    case NamespaceKind::mathml:
      return kMathDrop;
    case NamespaceKind::ops:
      return kOpsDrop;
    case NamespaceKind::other:
      break;
  }
  return {};
}

std::span<const std::string_view> element_keep_list(NamespaceKind kind) {
  switch (kind) {
    case NamespaceKind::xhtml:
      return kXhtmlKeep;
    case NamespaceKind::svg:
      return kSvgKeep;
    case NamespaceKind::mathml:
      return kMathKeep;
    case NamespaceKind::ops:
    case NamespaceKind::other:
      break;
  }
  return {};
}

bool element_dropped(NamespaceKind kind, std::string_view local) { return drop_set(kind).count(local) != 0; }
bool element_kept(NamespaceKind kind, std::string_view local) { return keep_set(kind).count(local) != 0; }

std::optional<std::string_view> builtin_prefix_namespace(std::string_view prefix) {
  struct Row {
    std::string_view prefix, ns;
  };
  static constexpr Row kRows[] = {
      {"dc", kDcNs},      {"dcterms", kDcTermsNs}, {"opf", kOpfNs},     {"ops", kOpsNs},     {"epub", kOpsNs},
      {"svg", kSvgNs},    {"m", kMathMlNs},        {"mml", kMathMlNs},  {"math", kMathMlNs}, {"h", kXhtmlNs},
      {"html", kXhtmlNs}, {"xhtml", kXhtmlNs},     {"xlink", kXlinkNs}, {"xml", kXmlNs},
  };
  for (const Row& row : kRows)
    if (row.prefix == prefix) return row.ns;
  return std::nullopt;
}

}  // namespace tarno::bookserve
