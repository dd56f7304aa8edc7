#include "app/devices/startup.h"

#include <cstdio>

namespace tarno::app::devices {
namespace store = tarno::devices;

void devices_startup(DevicesState& state, const std::filesystem::path& data_dir, bool data_dir_ready) {
  std::filesystem::path folder = data_dir;
  if (!data_dir_ready) {
    auto fallback = store::devices_fallback_folder();
    if (!fallback) {
      std::fprintf(stderr, "devices: %s; device records are not kept\n", fallback.error().message.c_str());
      return;
    }
    folder = *fallback;
  }
  store::LoadResult loaded = store::devices_json_load(folder);
  for (const std::string& line : loaded.problems) std::fprintf(stderr, "%s\n", line.c_str());
  if (store::devices_interrupt_jobs(loaded.store.records)) (void)store::devices_json_write(loaded.store);
  state.store = std::move(loaded.store);
}

namespace {

void report(const base::Result<void>& saved) {
  if (!saved) std::fprintf(stderr, "devices: records not saved: %s\n", saved.error().message.c_str());
}

}  // namespace

void device_records_save(DevicesState& state) {
  if (state.store) report(store::devices_json_write(*state.store));
}

void device_records_save_batched(DevicesState& state) {
  if (state.store) report(store::devices_json_save_batched(*state.store));
}

void device_records_flush(DevicesState& state) {
  if (state.store) report(store::devices_json_flush(*state.store));
}

}  // namespace tarno::app::devices
