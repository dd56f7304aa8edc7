// Memory for the bulk of a large devices.json load (the items of long send
// jobs and their texts), taken in blocks the kernel may back with 2 MiB
// pages. On a machine where every fresh 4 KiB page costs a fault, tens of
// megabytes of records otherwise cost thousands of faults per load.
//
//   void* p = bulk_allocate(n);  // n >= kBulkFrom: huge-page blocks
//   ...
//   bulk_free(p, n);
#pragma once

#include <cstddef>

namespace tarno::devices {

// Requests of this size or more are mapped on their own, aligned to and
// rounded up to 2 MiB and marked for huge pages; smaller ones use operator new.
inline constexpr std::size_t kBulkFrom = std::size_t{1} << 20;

// The size a request of `bytes` really gets: mapped blocks span whole 2 MiB units.
[[nodiscard]] std::size_t bulk_size(std::size_t bytes);

// `bytes` of memory, zeroed when mapped. Throws std::bad_alloc when none can be had.
[[nodiscard]] void* bulk_allocate(std::size_t bytes);
// REQUIRES: `p` came from bulk_allocate(`bytes`).
void bulk_free(void* p, std::size_t bytes) noexcept;

}  // namespace tarno::devices
