// Cover file lookup; the steps stop at the first answer:
//   cache -> library cover store -> sibling files' cached covers ->
//   (thumbnail) full cover of the key or a sibling -> the book file's own cover

#include "app/library/cover_lookup.h"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <mutex>

#include "app/ipc/app.h"
#include "edit/cover_files.h"
#include "store/library.h"
#include "store/library_settings.h"
#include "store/transaction.h"
#include "query/lookups.h"
#include "store/reader_pool.h"
#include "app/library/state.h"
#include "meta/cover_store.h"
#include "meta/extract.h"

namespace tarno::app::library {
namespace store = ::tarno::store;
namespace edit = ::tarno::edit;
namespace query = ::tarno::query;
namespace fs = std::filesystem;

namespace {

// Larger files are not covers this lookup reads into memory.
constexpr std::uintmax_t kMaxCoverBytes = 64u << 20;

std::optional<std::string> read_bounded(const fs::path& path) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec || size > kMaxCoverBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!in && !in.eof()) return std::nullopt;
  return bytes;
}

bool store_bytes(const fs::path& cache, std::string_view key, const fs::path& image, const std::string& media_type) {
  auto bytes = read_bounded(image);
  if (!bytes) return false;
  meta::ExtractedCover cover;
  cover.bytes.assign(bytes->begin(), bytes->end());
  cover.media_type = media_type;
  return meta::cover_store(cache, key, cover).has_value();
}

// Runs `read` on a pooled reader inside one deferred transaction.
template <class F>
auto with_reader(const std::shared_ptr<store::ReaderPool>& pool, F read)
    -> decltype(read(std::declval<sql::Database&>())) {
  auto conn = store::library_pool_get(pool);
  if (!conn) return {};
  decltype(read(conn->db())) result{};
  (void)store::in_transaction(conn->db(), store::TransactionStart::deferred, [&]() -> store::Result<void> {
    result = read(conn->db());
    return {};
  });
  return result;
}

bool dataless(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
#ifdef SF_DATALESS
  if (st.st_flags & SF_DATALESS) return true;
#endif
  return false;
}

}  // namespace

std::optional<CoverAnswer> cover_variant_find(const fs::path& cache, CoverSize size, std::string_view key) {
  if (size == CoverSize::full) {
    auto found = meta::cover_file_find(cache, key);
    if (!found) return std::nullopt;
    return CoverAnswer{found->path, found->media_type};
  }
  fs::path thumb = meta::thumbnail_path(cache, key);
  std::error_code ec;
  if (!fs::is_regular_file(thumb, ec)) return std::nullopt;
  return CoverAnswer{thumb, "image/jpeg"};
}

std::optional<CoverAnswer> book_cover_path_read(ipc::App& app, const fs::path& cache, CoverSize size,
                                                std::string_view key) {
  // Keys come from URLs: anything but a SHA-256 text is not found.
  if (!edit::is_cover_key(key) || cache.empty()) return std::nullopt;
  if (auto hit = cover_variant_find(cache, size, key)) return hit;
  auto& ls = app.states().get<LibraryState>();
  std::shared_ptr<store::ReaderPool> pool;
  std::optional<fs::path> root;
  if (auto open = ls.current()) {
    root = open->root;
    pool = open->pool();
  }
  if (!root || !pool) return std::nullopt;
  if (auto stored = edit::find_cover_file(*root, key)) {
    if (size == CoverSize::full) return CoverAnswer{stored->path, stored->media_type};
    if (store_bytes(cache, key, stored->path, stored->media_type))
      if (auto hit = cover_variant_find(cache, size, key)) return hit;
  }
  auto hashes = with_reader(pool, [&](sql::Database& db) -> std::optional<std::vector<std::string>> {
    auto read = query::book_file_hashes_read(db, key);
    if (!read) return std::nullopt;
    return *read;
  });
  std::vector<std::string> siblings;
  if (hashes)
    for (auto& h : *hashes)
      if (h != key) siblings.push_back(std::move(h));
  for (const std::string& h : siblings)
    if (auto hit = cover_variant_find(cache, size, h)) return hit;
  if (size == CoverSize::thumbnail) {
    std::optional<meta::FoundCover> full = meta::cover_file_find(cache, key);
    for (std::size_t i = 0; !full && i < siblings.size(); ++i) full = meta::cover_file_find(cache, siblings[i]);
    if (full && store_bytes(cache, key, full->path, full->media_type))
      if (auto hit = cover_variant_find(cache, size, key)) return hit;
  }
  auto relative = with_reader(pool, [&](sql::Database& db) -> std::optional<std::string> {
    auto read = query::book_file_paths_read(db, key);
    if (!read || !*read) return std::nullopt;
    return **read;
  });
  if (!relative) return std::nullopt;
  auto path = store::resolve_library_path(pool->root(), *relative);
  if (!path || dataless(*path)) return std::nullopt;
  meta::ExtractedMeta extracted = meta::book_meta_extract(path->string(), path->filename().string());
  if (!extracted.cover || !meta::cover_store(cache, key, *extracted.cover)) return std::nullopt;
  return cover_variant_find(cache, size, key);
}

}  // namespace tarno::app::library
