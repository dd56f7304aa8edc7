// The reader's two URI schemes wired to the application: "tabook" answers a
// reader window from its session's book, "tbcover" answers the main window
// from the cover cache folder. The answers are computed on the runtime's
// blocking pool (a cached thumbnail or a known miss at once), never on the
// UI thread; the plain answer functions are what tests call.
#pragma once

#include "bookserve/scheme.h"
#include "app/ipc/app.h"
#include "platform/scheme.h"

namespace tarno::app::reader {

[[nodiscard]] bookserve::SchemeAnswer reader_book_answer(ipc::App& app, const bookserve::SchemeCall& call);
[[nodiscard]] bookserve::SchemeAnswer reader_cover_answer(ipc::App& app, const bookserve::SchemeCall& call);

// Fills the shell's scheme slots. REQUIRES: app's ReaderState is registered.
void reader_schemes_install(ipc::App& app, platform::SchemeSlot& book, platform::SchemeSlot& cover);

}  // namespace tarno::app::reader
