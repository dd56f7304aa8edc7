// Inbox seen store: lenient reading, bounded recording, atomic writing.

#include "app/library/inbox_seen.h"

#include <algorithm>
#include <cctype>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/atomic_file.h"

namespace tarno::app::library {
namespace fs = std::filesystem;
using Json = nlohmann::json;

namespace {

bool valid_digest(const std::string& text) {
  return text.size() == 64 &&
         std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void insert_bounded(std::set<SeenEntry>& set, SeenEntry entry) {
  if (set.count(entry)) return;
  if (set.size() >= kSeenListLimit) set.erase(set.begin());
  set.insert(std::move(entry));
}

// Entries of one list: the first 100000, malformed ones dropped. Throws on
// a wrongly typed entry (the whole file then counts as absent).
std::set<SeenEntry> read_list(const Json& list) {
  if (!list.is_array()) throw std::runtime_error("list expected");
  std::set<SeenEntry> out;
  std::size_t n = 0;
  for (const Json& item : list) {
    if (n++ >= kSeenListLimit) break;
    if (!item.is_object()) throw std::runtime_error("entry expected");
    const Json& sha = item.at("sha256");
    const Json& size = item.at("size");
    if (!sha.is_string() || !size.is_number_unsigned()) throw std::runtime_error("entry types");
    auto text = sha.get<std::string>();
    if (valid_digest(text)) out.insert({text, size.get<std::uint64_t>()});
  }
  return out;
}

bool blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c); });
}

// Counts top-level keys so a key given twice makes the file absent.
struct DuplicateKeys {
  int depth = 0;
  std::set<std::string> seen;
  bool duplicate = false;
};

nlohmann::ordered_json list_json(const std::set<SeenEntry>& set) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  std::size_t n = 0;
  for (const SeenEntry& e : set) {
    if (n++ >= kSeenListLimit) break;
    nlohmann::ordered_json item;
    item["sha256"] = e.sha256;
    item["size"] = e.size;
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

bool inbox_seen_contains(const SeenStore& store, std::string_view uid, std::string_view sha256, std::uint64_t size) {
  SeenEntry entry{std::string(sha256), size};
  if (uid.empty()) return store.seen.count(entry) > 0;
  if (auto it = store.by_library.find(std::string(uid)); it != store.by_library.end())
    return it->second.count(entry) > 0;
  if (store.by_library.empty()) return store.seen.count(entry) > 0;
  return false;
}

void inbox_seen_record(SeenStore& store, std::string_view uid, std::string_view sha256, std::uint64_t size) {
  SeenEntry entry{std::string(sha256), size};
  if (uid.empty()) {
    insert_bounded(store.seen, std::move(entry));
    return;
  }
  if (store.by_library.empty() && !store.seen.empty()) {
    store.by_library[std::string(uid)] = std::move(store.seen);
    store.seen.clear();
  }
  insert_bounded(store.by_library[std::string(uid)], std::move(entry));
}

SeenStore inbox_seen_parse(std::string_view text) {
  DuplicateKeys keys;
  Json doc;
  try {
    doc = Json::parse(text, [&keys](int depth, Json::parse_event_t event, Json& parsed) {
      if (event == Json::parse_event_t::key && depth == 1) {
        auto key = parsed.get<std::string>();
        if ((key == "version" || key == "seen" || key == "by_library") && !keys.seen.insert(key).second)
          keys.duplicate = true;
      }
      return true;
    });
  } catch (const std::exception&) {
    return {};
  }
  if (keys.duplicate) return {};
  try {
    Json version, seen, by_library;
    if (doc.is_object()) {
      if (!doc.contains("version")) return {};
      version = doc["version"];
      if (doc.contains("seen")) seen = doc["seen"];
      if (doc.contains("by_library")) by_library = doc["by_library"];
    } else if (doc.is_array() && !doc.empty() && doc.size() <= 3) {
      version = doc[0];
      if (doc.size() > 1) seen = doc[1];
      if (doc.size() > 2) by_library = doc[2];
    } else {
      return {};
    }
    if (!version.is_number_unsigned() || version.get<std::uint64_t>() > 0xFFFFFFFFu) return {};
    SeenStore store;
    if (!seen.is_null()) store.seen = read_list(seen);
    if (!by_library.is_null()) {
      if (!by_library.is_object()) return {};
      for (const auto& [uid, list] : by_library.items()) {
        auto entries = read_list(list);
        if (blank(uid)) continue;
        store.by_library[uid] = std::move(entries);
      }
    }
    return store;
  } catch (const std::exception&) {
    return {};
  }
}

SeenStore inbox_seen_read(const fs::path& data_dir) {
  auto text = base::read_file(data_dir / kSeenFileName);
  if (!text) return {};
  return inbox_seen_parse(*text);
}

std::string inbox_seen_render(const SeenStore& store) {
  nlohmann::ordered_json doc;  // keeps the keys in the order written
  doc["version"] = 1;
  doc["seen"] = list_json(store.seen);
  nlohmann::ordered_json libs = nlohmann::ordered_json::object();
  for (const auto& [uid, set] : store.by_library) {
    if (set.empty() && store.seen.empty()) continue;
    libs[uid] = list_json(set);
  }
  doc["by_library"] = std::move(libs);
  return doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

base::Result<void> inbox_seen_save(const SeenStore& store, const fs::path& data_dir) {
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return base::fail("io.mkdir", ec.message());
  return base::write_file_atomic(data_dir / kSeenFileName, inbox_seen_render(store), {0666});
}

}  // namespace tarno::app::library
