#include "app/reader/window.h"

#include <thread>

#include "bookserve/cover_scheme.h"
#include "app/library/library_status.h"
#include "app/library/state.h"
#include "app/reader/state.h"
#include "app/speech/player.h"
#include "app/speech/state.h"
#include "store/library.h"

namespace tarno::app::reader {

std::string fullscreen_mark_script(bool on) {
  return on ? "document.documentElement.setAttribute('data-fullscreen','')"
            : "document.documentElement.removeAttribute('data-fullscreen')";
}

tl::expected<void, std::string> reader_window_open(ipc::App& app, const std::string& session_id,
                                                   const std::string& title) {
  // The new session is in the table already: the first window gets step 0,
  // the ninth starts over.
  const std::size_t open = reader_session_count(app.states().get<ReaderState>());
  const int cascade = open >= 1 ? static_cast<int>((open - 1) % 8) : 0;
  if (!app.shell().open_reader_window("reader-" + session_id, title, cascade))
    return tl::unexpected(std::string("the reader window cannot be opened"));
  return {};
}

namespace {

// A library book's reading changed what the main window shows.
void library_book_closed(ipc::App& app, const ReaderSession& session) {
  if (!session.library) return;
  auto* state = app.states().find<library::LibraryState>();
  if (!state) return;
  bool ours = false;
  if (auto open = state->current()) ours = library::is_same_path(open->root, session.library->library_root);
  if (!ours) return;
  bookserve::cover_cache().clear();
  library::library_invalidated_emit(app);
}

}  // namespace

void reader_window_event(ipc::App& app, const std::string& label, platform::WindowEvent event) {
  if (!is_reader_window(label)) return;
  switch (event) {
    case platform::WindowEvent::close_requested: {
      app.shell().evaluate_script(label, "window.__taReaderCloseRequested?.()");
      // Holds only the shell; a window already gone makes this a no-op.
      platform::Shell* shell = &app.shell();
      std::thread([shell, label] {
        std::this_thread::sleep_for(kCloseFallback);
        (void)shell->destroy_window(label);
      }).detach();
      break;
    }
    case platform::WindowEvent::destroyed: {
      ReaderState& state = app.states().get<ReaderState>();
      const std::string id = label.substr(7);
      auto session = reader_session_find(state, id);
      // A window closed without its page's orderly close still stops its voice.
      if (auto* speech = app.states().find<speech::SpeechState>()) speech::speech_stop_for_window(*speech, label);
      reader_session_remove(state, id);
      if (session) library_book_closed(app, *session);
      break;
    }
    case platform::WindowEvent::fullscreen_on:
    case platform::WindowEvent::fullscreen_off:
      app.shell().evaluate_script(label, fullscreen_mark_script(event == platform::WindowEvent::fullscreen_on));
      break;
  }
}

}  // namespace tarno::app::reader
