// Legacy settings and inbox memory handed to their owning library at open.

#include "app/library/known_library.h"

#include <algorithm>
#include <cstdio>

#include "app/ipc/app.h"
#include "app/library/inbox.h"
#include "app/library/library_status.h"
#include "app/library/state.h"
#include "opening/store_open.h"
#include "settings/settings_store.h"

namespace tarno::app::library {
namespace fs = std::filesystem;
namespace opening = ::tarno::opening;

namespace {

bool owns_legacy_values(const settings::AppSettings& s, const fs::path& path, const fs::path& default_library) {
  if (s.legacy_owner_path) return is_same_path(*s.legacy_owner_path, path);
  if (s.library_path) return is_same_path(*s.library_path, path);
  return is_same_path(default_library, path) || !opening::has_library_db(default_library);
}

void take_legacy_values(settings::AppSettings& s, const std::string& uid) {
  std::vector<fs::path> global = settings::settings_inbox_folders(s);
  if (!global.empty()) {
    s.inbox_by_library.try_emplace(uid, std::move(global));
    s.inbox_folders.clear();
    s.inbox_folder.reset();
  }
  if (!s.notes_sync.at_defaults()) {
    s.notes_sync_by_library.try_emplace(uid, s.notes_sync);
    s.notes_sync = settings::NotesSyncSettings{};
  }
  s.legacy_owner_path.reset();
  std::erase_if(s.inbox_by_library, [](const auto& entry) { return entry.second.empty(); });
  std::erase_if(s.notes_sync_by_library, [](const auto& entry) { return entry.second.at_defaults(); });
}

void keep_legacy_values_apart(settings::AppSettings& s, const std::string& uid, const fs::path& default_library) {
  bool global_inbox = !settings::settings_inbox_folders(s).empty();
  if (!s.legacy_owner_path) s.legacy_owner_path = s.library_path.value_or(default_library);
  if (global_inbox) s.inbox_by_library.try_emplace(uid);
  if (!s.notes_sync.at_defaults()) s.notes_sync_by_library.try_emplace(uid);
}

}  // namespace

bool inbox_flag_for_data_dir(ipc::App& app, const fs::path& data_dir) {
  if (auto* inbox = app.states().find<InboxState>())
    return inbox->with_memory(data_dir, [](const InboxMemory& memory) { return !memory.seen_store.seen.empty(); });
  return !inbox_seen_read(data_dir).seen.empty();
}

bool known_library_record(settings::AppSettings& s, const fs::path& path, const fs::path& default_library,
                          const std::string& uid, bool legacy_seen) {
  bool owner = owns_legacy_values(s, path, default_library);
  if (uid.empty()) return owner;
  if (owner) {
    take_legacy_values(s, uid);
    return true;
  }
  bool nothing_legacy = settings::settings_inbox_folders(s).empty() && s.notes_sync.at_defaults() && !legacy_seen;
  if (!nothing_legacy) keep_legacy_values_apart(s, uid, default_library);
  return false;
}

bool inbox_seen_assign(SeenStore& store, const std::string& uid, bool owner) {
  if (uid.empty()) return false;
  if (!owner) {
    if (store.by_library.count(uid) || store.seen.empty()) return false;
    store.by_library[uid];
    return true;
  }
  if (store.seen.empty()) return false;
  auto& list = store.by_library[uid];
  for (const SeenEntry& entry : store.seen) {
    if (list.count(entry)) continue;
    if (list.size() >= kSeenListLimit) list.erase(list.begin());
    list.insert(entry);
  }
  store.seen.clear();
  std::erase_if(store.by_library, [](const auto& entry) { return entry.second.empty(); });
  return true;
}

void inbox_seen_migrate(ipc::App& app, const fs::path& data_dir, const std::string& uid, bool owner) {
  auto save = [&](const SeenStore& store) {
    if (auto saved = inbox_seen_save(store, data_dir); !saved)
      std::fprintf(stderr, "inbox seen migration: %s\n", saved.error().message.c_str());
  };
  if (auto* inbox = app.states().find<InboxState>()) {
    bool changed = inbox->with_memory(data_dir, [&](InboxMemory& memory) {
      memory.settle_table.clear();
      memory.hash_cache.clear();
      return inbox_seen_assign(memory.seen_store, uid, owner);
    });
    if (!changed) return;
    if (auto saved = inbox->seen_save(data_dir); !saved)
      std::fprintf(stderr, "inbox seen migration: %s\n", saved.error().message.c_str());
    return;
  }
  SeenStore store = inbox_seen_read(data_dir);
  if (inbox_seen_assign(store, uid, owner)) save(store);
}

}  // namespace tarno::app::library
