// Registration of the managed feature states, in their fixed order.

#include "app/addons/state.h"
#include "app/assistant/state.h"
#include "app/books/state.h"
#include "app/calibre/state.h"
#include "app/convert/state.h"
#include "app/devices/state.h"
#include "app/export/state.h"
#include "app/kindle/state.h"
#include "app/library/state.h"
#include "app/opds/state.h"
#include "app/reader/state.h"
#include "app/settings_window/state.h"
#include "app/shell/assembly.h"
#include "app/speech/state.h"
#include "app/updates/state.h"

namespace tarno::app::shell {
namespace {

template <class... States>
void register_in_order(ipc::App& app) {
  (app.states().add(std::make_shared<States>()), ...);
}

}  // namespace

void register_states(ipc::App& app) {
  register_in_order<speech::SpeechState,             // 1
                    reader::ReaderState,             // 2
                    library::LibraryState,           // 3
                    library::AdoptState,             // 4
                    library::ImportState,            // 5
                    library::InboxState,             // 6
                    assistant::McpRuntime,           // 7
                    export_::NotesSyncRuntime,       // 8
                    opds::OpdsState,                 // 9
                    settings_window::MoveState,      // 10
                    calibre::CalibreState,           // 11
                    convert::ConvertState,           // 12
                    export_::ExportJobState,         // 13
                    library::ExclusiveJobGate,       // 14
                    books::EmbedMetaState,           // 15
                    convert::ComicOptimizeJobState,  // 16
                    devices::DevicesState,           // 17
                    devices::SendControl,            // 18
                    addons::AddonsState,             // 19
                    addons::SyncState,               // 20
                    addons::CatalogueState,          // 21
                    addons::InfoState,               // 22
                    addons::ToolsState,              // 23
                    kindle::KindleJobState,          // 24
                    speech::VoiceState,              // 25
                    updates::UpdatesState>(app);     // 26
}

}  // namespace tarno::app::shell
