// The records of devices.json: known readers with their sent, found and
// waiting books, send jobs with their items, and reader-shelf imports. Plain
// structs in file order; members the program does not know ride along in
// `extra` so a rewrite keeps them. Reading and writing live in records_io.h.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devices/item_text.h"

namespace tarno::devices {

// Members a record does not know, kept as minified JSON so a rewrite keeps them.
using ExtraMembers = std::vector<std::pair<std::string, std::string>>;

struct Storage {
  std::string id;
  std::string description;
  ExtraMembers extra;
};

// One file written to a reader by a send.
struct Sent {
  std::string library;
  std::int64_t book = 0;
  std::string title;
  std::string path;  // reader path, parts joined by "/"
  std::string format;
  std::uint64_t size = 0;
  std::string sha256;
  std::string sent_at;
  bool slow = false;
  std::string koreader;  // written only when not empty
  ExtraMembers extra;
};

struct Waiting {
  std::string library;
  std::int64_t book = 0;
  ExtraMembers extra;
  bool operator==(const Waiting& o) const { return library == o.library && book == o.book; }
};

// The add-on send target a Device record stands for.
struct AddonReader {
  std::string addon;
  std::string target;
  std::map<std::string, std::string> settings;  // written in byte order of the names
  bool listed = true;                           // absent reads as true
  std::vector<std::string> unfinished;
  ExtraMembers extra;
};

struct Verified {
  std::uint64_t size = 0;
  std::int64_t mtime_ms = 0;
  ExtraMembers extra;
};

// One file found on a reader and matched to a library book.
struct Found {
  std::string library;
  std::int64_t book = 0;
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  std::string found_at;
  std::optional<Verified> verified;
  std::optional<std::string> storage;
  ExtraMembers extra;
};

// One known reader.
struct Device {
  std::string key;
  std::string vendor;  // profile id
  std::string name;
  std::string folder;  // relative to the reader's root; empty = the profile's
  std::vector<std::string> formats;
  std::optional<std::string> pattern;  // null = default naming
  std::vector<std::string> aliases;
  std::optional<bool> replace;
  std::optional<Storage> storage;
  std::optional<bool> renames;
  std::string added_at;
  std::vector<Sent> sent;
  std::vector<Waiting> waiting;
  std::vector<std::string> taken_by;
  std::optional<AddonReader> addon;
  std::optional<bool> reading_always;
  std::vector<Found> found;
  ExtraMembers extra;
};

enum class JobState { waiting, running, paused, interrupted, done, cancelled, stopped };
enum class ItemState { waiting, writing, done, failed };

[[nodiscard]] std::string_view job_state_word(JobState s);
[[nodiscard]] std::string_view item_state_word(ItemState s);
[[nodiscard]] std::optional<JobState> job_state_from_word(std::string_view w);
[[nodiscard]] std::optional<ItemState> item_state_from_word(std::string_view w);
// done, cancelled, stopped
[[nodiscard]] bool job_state_finished(JobState s);

// One book of a send job. Its texts come from `texts` when read from a file
// (a large file holds hundreds of thousands of them); see item_text.h.
struct Item {
  std::int64_t book = 0;
  Text title;
  std::optional<std::int64_t> file;
  std::optional<Text> target;
  Text from;
  Text to;
  std::uint64_t size = 0;
  Text dir;   // reader folder, relative
  Text stem;  // file name without extension: a single name
  Text ext;   // a single name
  ItemState state = ItemState::waiting;
  std::optional<Text> temp;
  std::optional<std::uint64_t> unchecked;
  std::optional<Text> path;
  std::optional<Text> code;
  ExtraMembers extra;
  // The arena holding the texts read from the file, shared by the items of one load.
  std::shared_ptr<const ItemArena> texts;
};

// The items of a job: read from a file they lie in the arena of the load;
// otherwise a list of thousands of items takes its memory in huge-page blocks.
using Items = std::vector<Item, ItemAllocator<Item>>;

struct Job {
  std::string id;
  std::string device;
  std::string library;
  std::string created_at;
  JobState state = JobState::waiting;
  std::optional<std::string> stop_code;
  std::optional<std::string> ended_at;
  bool dismissed = false;
  std::optional<std::string> storage;
  Items items;
  ExtraMembers extra;
};

// A file of an MTP reader fetched into the library's staging folder.
struct StagedBook {
  std::string origin;
  std::string storage;
  std::string rel;
  std::uint64_t size = 0;
  std::string path;  // local, absolute, inside the staging folder
  ExtraMembers extra;
};

struct KeptAdded {
  std::int64_t book = 0;
  std::string path;
  std::string filed;
  bool drm = false;
  ExtraMembers extra;
};

struct KeptReport {
  std::vector<KeptAdded> added;
  std::uint32_t added_total = 0;
  std::uint32_t files = 0;
  std::string started_at;
  std::optional<std::string> finished_at;
  ExtraMembers extra;
};

// An import of books from a reader's shelf.
struct ReaderImport {
  std::string library;
  std::int64_t job = 0;
  std::string device;
  std::string name;
  std::string root;
  std::uint32_t alike_left = 0;
  std::uint32_t store = 0;
  std::uint32_t unread = 0;
  std::vector<std::string> unread_kinds;
  std::vector<std::string> alike_paths;
  std::string took;
  std::vector<std::string> to_decline;
  std::uint32_t gone = 0;
  std::string job_created;
  std::optional<KeptReport> kept;
  std::vector<StagedBook> staged;
  ExtraMembers extra;
};

// The root of devices.json.
struct Records {
  std::uint32_t version = 0;
  std::vector<Device> devices;
  std::vector<Job> jobs;  // oldest first
  std::optional<ReaderImport> reader_import;
  std::map<std::string, ReaderImport> reader_import_parked;  // by library uid, byte order
  ExtraMembers extra;
};

// Counts computed from larger values are stored saturated, never wrapped.
[[nodiscard]] constexpr std::uint32_t saturate_u32(std::uint64_t v) {
  return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(v);
}

}  // namespace tarno::devices
