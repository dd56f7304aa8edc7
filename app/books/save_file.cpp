#include "app/books/save_file.h"

#include <unicode/utf8.h>

#include "app/ipc/command_helpers.h"
#include "store/fsutil.h"

namespace tarno::app::books {
namespace fs = std::filesystem;

namespace {

bool valid_utf8(std::string_view text) {
  std::int32_t i = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (i < length) {
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, length, c);
    if (c < 0) return false;
  }
  return true;
}

}  // namespace

IpcResult<std::optional<SavedFile>> save_with_chooser(const ipc::Invocation& inv, const std::string& filter_name,
                                                      const std::string& extension, const std::string& proposed_name,
                                                      std::string_view bytes) {
  platform::Shell& shell = inv.app->shell();
  std::string label = inv.window;
  auto chosen = ipc::run_blocking([&] { return shell.choose_save_file(label, filter_name, extension, proposed_name); });
  if (!chosen) return tl::unexpected(chosen.error());
  if (!*chosen) return std::optional<SavedFile>();
  auto local = ipc::local_path_of_location(**chosen);
  if (!local) return tl::unexpected(ipc::invalid_request("URL is not a valid path"));
  const fs::path path(*local);
  SavedFile saved;
  const std::string last = path.filename().string();
  saved.file_name = !last.empty() && valid_utf8(last) ? last : proposed_name;
  saved.path = *local;
  auto written = ipc::run_blocking([&] { return ::tarno::store::atomic_write_file(path, bytes); });
  if (!written) return tl::unexpected(written.error());
  if (!*written)
    return tl::unexpected(
        ipc::internal_error(written->error().detail.empty() ? written->error().display() : written->error().detail));
  return std::optional<SavedFile>(std::move(saved));
}

}  // namespace tarno::app::books
