// Huge-page blocks for the bulk of a large load.
//
// Invariants:
//   1. A request below kBulkFrom is operator new's; bulk_free tells the two
//      kinds apart by the size alone, so the size given back must be the size
//      asked for.
//   2. A mapped block starts on a 2 MiB boundary and spans whole 2 MiB units,
//      so that every unit of it can be one huge page.
#include "devices/bulk_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace tarno::devices {
namespace {

constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t mapped_span(std::size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }

}  // namespace

std::size_t bulk_size(std::size_t bytes) { return bytes < kBulkFrom ? bytes : mapped_span(bytes); }

void* bulk_allocate(std::size_t bytes) {
  if (bytes < kBulkFrom) return ::operator new(bytes);
  const std::size_t span = mapped_span(bytes);
  // Map one huge page more than needed and cut the ends off, so that the
  // block starts on a 2 MiB boundary.
  void* raw = ::mmap(nullptr, span + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
  if (aligned > start) ::munmap(raw, aligned - start);
  const std::uintptr_t end = start + span + kHugePage;
  if (end > aligned + span) ::munmap(reinterpret_cast<void*>(aligned + span), end - (aligned + span));
  void* block = reinterpret_cast<void*>(aligned);
  // Advice only: without huge pages the block is ordinary memory.
  (void)::madvise(block, span, MADV_HUGEPAGE);
  return block;
}

void bulk_free(void* p, std::size_t bytes) noexcept {
  if (p == nullptr) return;
  if (bytes < kBulkFrom) {
    ::operator delete(p);
    return;
  }
  ::munmap(p, mapped_span(bytes));
}

}  // namespace tarno::devices
