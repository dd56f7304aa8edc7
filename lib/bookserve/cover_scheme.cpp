#include "bookserve/cover_scheme.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "bookserve/text.h"

namespace tarno::bookserve {
namespace {

// The origins under which the shell serves the application's own pages.
constexpr std::string_view kOwnOrigins[] = {"tarno://localhost", "http://tarno.localhost", "https://tarno.localhost"};

SchemeAnswer cover_response_new(const SchemeCall& call, std::string_view media_type, std::string bytes) {
  SchemeAnswer a = scheme_response_new(200);
  a.headers.emplace_back("Content-Type", std::string(media_type));
  a.headers.emplace_back("Cache-Control", "private, max-age=31536000, immutable");
  const auto origin = request_header(call, "Origin");
  std::optional<std::string> allow;
  if (!origin) {
    allow = "*";
  } else if (!origin->empty() && std::all_of(origin->begin(), origin->end(), [](char c) {
               const auto u = static_cast<unsigned char>(c);
               return u == '\t' || (u >= 0x20 && u <= 0x7E);
             })) {
    if (*origin == "null" ||
        std::find(std::begin(kOwnOrigins), std::end(kOwnOrigins), *origin) != std::end(kOwnOrigins))
      allow = std::string(*origin);
  }
  if (allow) {
    a.headers.emplace_back("Access-Control-Allow-Origin", *allow);
    a.headers.emplace_back("Vary", "Origin");
  }
  if (call.method != "HEAD") a.body = std::move(bytes);
  return a;
}

bool get_or_head(const SchemeCall& call) { return call.method == "GET" || call.method == "HEAD"; }

}  // namespace

std::optional<std::string> CoverCache::hit(const std::string& hash) {
  std::lock_guard lock(mutex_);
  auto it = entries_.find(hash);
  if (it == entries_.end()) return std::nullopt;
  it->second.tick = ++tick_;
  return it->second.bytes;
}

bool CoverCache::known_missing(const std::string& hash) {
  std::lock_guard lock(mutex_);
  return missing_.count(hash) != 0;
}

void CoverCache::insert(const std::string& hash, const std::string& bytes) {
  std::lock_guard lock(mutex_);
  missing_.erase(hash);
  if (bytes.size() > kMaxEntry) return;
  if (auto it = entries_.find(hash); it != entries_.end()) {
    bytes_ -= std::min(bytes_, it->second.bytes.size());
    entries_.erase(it);
  }
  std::size_t total = bytes_ + bytes.size();
  while (total > kMaxBytes && !entries_.empty()) {
    auto oldest = std::min_element(entries_.begin(), entries_.end(),
                                   [](const auto& a, const auto& b) { return a.second.tick < b.second.tick; });
    bytes_ -= std::min(bytes_, oldest->second.bytes.size());
    entries_.erase(oldest);
    total = bytes_ + bytes.size();
  }
  entries_[hash] = Entry{bytes, ++tick_};
  bytes_ = total;
}

void CoverCache::remember_missing(const std::string& hash) {
  std::lock_guard lock(mutex_);
  if (entries_.count(hash) || missing_.count(hash)) return;
  while (missing_.size() >= kMaxMissing || missing_order_.size() >= kMaxMissing) {
    missing_.erase(missing_order_.front());
    missing_order_.pop_front();
  }
  missing_.insert(hash);
  missing_order_.push_back(hash);
}

void CoverCache::clear() {
  std::lock_guard lock(mutex_);
  entries_.clear();
  bytes_ = 0;
  missing_.clear();
  missing_order_.clear();
}

void CoverCache::forget_missing() {
  std::lock_guard lock(mutex_);
  missing_.clear();
  missing_order_.clear();
}

std::size_t CoverCache::bytes() {
  std::lock_guard lock(mutex_);
  return bytes_;
}

CoverCache& cover_cache() {
  static CoverCache cache;
  return cache;
}

std::optional<std::pair<CoverSize, std::string>> cover_path_parse(std::string_view path) {
  CoverSize size;
  if (path.starts_with("/thumb/")) {
    size = CoverSize::thumb;
    path.remove_prefix(7);
  } else if (path.starts_with("/cover/")) {
    size = CoverSize::cover;
    path.remove_prefix(7);
  } else {
    return std::nullopt;
  }
  if (path.size() != 64 ||
      !std::all_of(path.begin(), path.end(), [](char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f'); }))
    return std::nullopt;
  return std::pair{size, std::string(path)};
}

std::optional<SchemeAnswer> cover_scheme_quick(const SchemeCall& call, CoverCache& cache) {
  if (call.window != "main") return scheme_response_new(403);
  if (!get_or_head(call)) return std::nullopt;
  const auto parsed = cover_path_parse(scheme_uri_path(call.uri));
  if (!parsed || parsed->first != CoverSize::thumb) return std::nullopt;
  if (auto bytes = cache.hit(parsed->second)) return cover_response_new(call, "image/jpeg", std::move(*bytes));
  if (cache.known_missing(parsed->second)) return scheme_response_new(404);
  return std::nullopt;
}

SchemeAnswer cover_scheme_answer(const SchemeCall& call, CoverCache& cache, const CoverLocator& locate) {
  if (!get_or_head(call)) return scheme_response_new(404);
  const auto parsed = cover_path_parse(scheme_uri_path(call.uri));
  if (!parsed) return scheme_response_new(404);
  const auto& [size, hash] = *parsed;
  const auto found = locate ? locate(size, hash) : std::nullopt;
  if (!found) {
    if (size == CoverSize::thumb) cache.remember_missing(hash);
    return scheme_response_new(404);
  }
  std::ifstream in(found->path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in.good() && !in.eof()) return scheme_response_new(404);
  if (size == CoverSize::thumb && found->media_type == "image/jpeg") cache.insert(hash, bytes);
  return cover_response_new(call, found->media_type, std::move(bytes));
}

SchemeAnswer cover_scheme_handle(const SchemeCall& call, CoverCache& cache, const CoverLocator& locate) {
  if (auto quick = cover_scheme_quick(call, cache)) return std::move(*quick);
  return cover_scheme_answer(call, cache, locate);
}

}  // namespace tarno::bookserve
