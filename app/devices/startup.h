// Loading the device records at start-up and saving them after a change.
// Both run under the DevicesState lock, taken by the caller.
#pragma once

#include <filesystem>

#include "app/devices/state.h"

namespace tarno::app::devices {

// Loads devices.json from `data_dir`, or, when the data folder is not
// available, from a private fallback folder; logs each damaged record left out;
// turns send jobs still going into "interrupted" (writing the file once when
// any changed, a failure ignored); then puts the store into `state`, replacing
// any held before. REQUIRES: the caller holds state.mutex.
void devices_startup(DevicesState& state, const std::filesystem::path& data_dir, bool data_dir_ready);

// Writes the records when loaded; a failure is printed as
// "devices: records not saved: <error>". REQUIRES: the caller holds state.mutex.
void device_records_save(DevicesState& state);

// As device_records_save, for the many small changes of a running send:
// writes when the batch is due. Call device_records_flush when the job ends.
void device_records_save_batched(DevicesState& state);
void device_records_flush(DevicesState& state);

}  // namespace tarno::app::devices
