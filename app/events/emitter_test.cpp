#include "app/events/emitter.h"

#include <cmath>
#include <limits>
#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/events/caption_state.h"
#include "app/ipc/recording_shell.h"

namespace tarno::app::events {
namespace {

struct Record {
  double fraction = 0;
  int zeta = 0;
  int alpha = 0;
};
void to_json(Json& out, const Record& r) {
  out = Json::object();
  out["zeta"] = r.zeta;
  out["fraction"] = r.fraction;
  out["alpha"] = r.alpha;
}

struct Exploding {};
void to_json(Json&, const Exploding&) { throw std::runtime_error("writer broke"); }

TEST(AppEvent, NamesAreFixedAndDistinct) {
  std::set<std::string_view> seen;
  for (std::size_t i = 0; i < kEventKindCount; ++i) {
    std::string_view name = event_name(static_cast<EventKind>(i));
    EXPECT_TRUE(seen.insert(name).second) << name;
    EXPECT_EQ(name.find_first_not_of("abcdefghijklmnopqrstuvwxyz-"), std::string_view::npos) << name;
  }
  EXPECT_EQ(event_name(EventKind::library_status), "library-status");
  EXPECT_EQ(event_name(EventKind::export_job), "export");
  EXPECT_EQ(event_name(EventKind::addons_updates), "addons-updates");
  EXPECT_EQ(event_name(EventKind::recap_settings_changed), "recap-settings-changed");
}

TEST(Emitter, DeliversEnvelopesToMainThenSettings) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    AppEvent event;
    const char* envelope;
  };
  const Case cases[] = {
      {"members sorted by name", AppEvent::of(EventKind::library_move, Record{0.5, 2, 1}),
       R"({"event":"library-move","payload":{"alpha":1,"fraction":0.5,"zeta":2}})"},
      {"not-a-number is null", AppEvent::of(EventKind::conversion, Record{nan, 0, 0}),
       R"({"event":"conversion","payload":{"alpha":0,"fraction":null,"zeta":0}})"},
      {"infinity is null", AppEvent::of(EventKind::conversion, Record{-inf, 0, 0}),
       R"({"event":"conversion","payload":{"alpha":0,"fraction":null,"zeta":0}})"},
      {"no payload member", AppEvent::bare(EventKind::addons_updates), R"({"event":"addons-updates","payload":null})"},
      {"absent optional record", AppEvent::of_optional(EventKind::export_job, std::optional<Record>{}),
       R"({"event":"export","payload":null})"},
      {"present optional record", AppEvent::of_optional(EventKind::kindle, std::optional<Record>(Record{})),
       R"({"event":"kindle","payload":{"alpha":0,"fraction":0.0,"zeta":0}})"},
      {"caption state keeps null buttons",
       AppEvent::of(EventKind::window_caption, CaptionState{CaptionButton::close, std::nullopt, true, false}),
       R"({"event":"window-caption","payload":{"active":false,"hover":"close","maximized":true,"pressed":null}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ipc::RecordingShell shell;
    std::vector<std::string> log;
    Emitter emitter(shell, [&](const std::string& line) { log.push_back(line); });
    emitter.emit(c.event);
    ASSERT_EQ(shell.emitted.size(), 2u);
    EXPECT_EQ(shell.emitted[0].first, "main");
    EXPECT_EQ(shell.emitted[1].first, "settings");
    EXPECT_EQ(shell.emitted[0].second, c.envelope);
    EXPECT_EQ(shell.emitted[1].second, c.envelope);
    EXPECT_TRUE(log.empty());
  }
}

TEST(Emitter, MissingWindowIsNoError) {
  ipc::RecordingShell shell;
  shell.windows = {"main", "reader-0123456789abcdef0123456789abcdef"};
  std::vector<std::string> log;
  Emitter emitter(shell, [&](const std::string& line) { log.push_back(line); });
  emitter.emit(AppEvent::bare(EventKind::addons_updates));
  ASSERT_EQ(shell.emitted.size(), 1u);  // reader windows never get events
  EXPECT_EQ(shell.emitted[0].first, "main");
  EXPECT_TRUE(log.empty());
}

TEST(Emitter, SerialisationFailureDropsTheEventWithOneLine) {
  struct Case {
    const char* name;
    AppEvent event;
    const char* log_contains;
  };
  const Case cases[] = {
      {"writer throws", AppEvent::of(EventKind::sync, Exploding{}), "writer broke"},
      {"text not UTF-8", AppEvent::of_json(EventKind::sync, Json{{"name", std::string("bad \xff byte")}}), "UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ipc::RecordingShell shell;
    std::vector<std::string> log;
    Emitter emitter(shell, [&](const std::string& line) { log.push_back(line); });
    emitter.emit(c.event);
    EXPECT_TRUE(shell.emitted.empty());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].rfind("event: ", 0), 0u) << log[0];
    EXPECT_NE(log[0].find(c.log_contains), std::string::npos) << log[0];
  }
}

}  // namespace
}  // namespace tarno::app::events
