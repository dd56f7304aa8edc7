// The exact text the pages receive for the library and import events.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/events/emitter.h"
#include "app/library/import_status.h"
#include "app/library/library_status.h"

namespace tarno::app::shell {
namespace {

using Json = nlohmann::json;
using events::AppEvent;
using events::EventKind;

std::string envelope(const AppEvent& event) {
  auto text = events::event_envelope(event);
  EXPECT_TRUE(text.has_value());
  return text.value_or("");
}

TEST(EventPayloads, LibraryStatusWritesOnlyWhatIsThere) {
  library::LibraryStatus bare;
  EXPECT_EQ(envelope(AppEvent::of(EventKind::library_status, bare)),
            R"({"event":"library-status","payload":{"canCreate":false,"hasFallbackNames":false,)"
            R"("isDefault":false,"phase":"opening"}})");

  library::LibraryStatus read_only;
  read_only.phase = library::LibraryPhase::open;
  read_only.path = "/books";
  read_only.read_only = "newer_version";
  read_only.lock_holder = library::LockHolderView{"desk", true};
  const Json payload = Json::parse(envelope(AppEvent::of(EventKind::library_status, read_only)))["payload"];
  EXPECT_EQ(payload["readOnly"], "newer_version");
  EXPECT_EQ(payload["lockHolder"], (Json{{"computer", "desk"}, {"sameComputer", true}}));
  EXPECT_FALSE(payload.contains("error"));
  EXPECT_FALSE(payload.contains("bookCount"));
}

TEST(EventPayloads, ImportStatusAlwaysCarriesItsCounts) {
  library::ImportStatus status;
  Json payload = Json::parse(envelope(AppEvent::of(EventKind::library_import, status)))["payload"];
  EXPECT_EQ(payload, (Json{{"state", "idle"},
                           {"total", 0},
                           {"done", 0},
                           {"imported", 0},
                           {"duplicates", 0},
                           {"skipped", 0},
                           {"failed", 0},
                           {"warnings", 0},
                           {"probableDuplicates", 0},
                           {"pickedUp", 0},
                           {"waiting", 0},
                           {"waitingDropped", 0}}));

  status.state = library::ImportPhase::running;
  status.settling = "new.epub";
  status.from = library::ImportSourceDevice{"kobo-1", "Kobo", 1, 2, 3, {}, 4, std::nullopt};
  payload = Json::parse(envelope(AppEvent::of(EventKind::library_import, status)))["payload"];
  EXPECT_EQ(payload["state"], "running");
  EXPECT_EQ(payload["settling"], "new.epub");
  EXPECT_EQ(payload["from"], (Json{{"device", "kobo-1"},
                                   {"name", "Kobo"},
                                   {"alikeLeft", 1},
                                   {"store", 2},
                                   {"unread", 3},
                                   {"unreadKinds", Json::array()},
                                   {"gone", 4}}));
}

TEST(EventPayloads, BooksChangedKeepsAnEmptyListAsAnArray) {
  Json empty{{"seq", 3}, {"changes", std::vector<library::BookChange>{}}};
  EXPECT_EQ(envelope(AppEvent::of_json(EventKind::books_changed, empty)),
            R"({"event":"books-changed","payload":{"changes":[],"seq":3}})");
}

}  // namespace
}  // namespace tarno::app::shell
