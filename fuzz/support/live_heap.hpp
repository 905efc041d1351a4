// The live heap of a fuzz target while a watched call runs, and its highest value, through the
// sanitizer's allocation hooks: many allocations that together pass a cap are a finding as much
// as one oversized allocation (which the malloc limit catches). One program includes it once.
//
//   fuzz_support::watch_begin();
//   decode(bytes);
//   check(fuzz_support::watch_end() <= limit);
#pragma once

#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace fuzz_support {

inline std::atomic<bool> watching{false};
inline std::atomic<std::int64_t> live{0}, highest{0};

inline void on_malloc(const volatile void*, std::size_t size) {
  if (!watching.load(std::memory_order_relaxed)) return;
  const std::int64_t now = live.fetch_add(static_cast<std::int64_t>(size)) + static_cast<std::int64_t>(size);
  std::int64_t seen = highest.load();
  while (now > seen && !highest.compare_exchange_weak(seen, now)) {
  }
}

inline void on_free(const volatile void* ptr) {
  if (!ptr || !watching.load(std::memory_order_relaxed)) return;
  live.fetch_sub(static_cast<std::int64_t>(__sanitizer_get_allocated_size(const_cast<const void*>(ptr))));
}

inline const int hooks = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);

// Starts counting from zero; false when the hooks could not be installed.
inline bool watch_begin() {
  live = 0;
  highest = 0;
  watching = true;
  return hooks != 0;
}

// Stops counting; the highest live heap in bytes since `watch_begin`.
inline std::int64_t watch_end() {
  watching = false;
  return highest.load();
}

}  // namespace fuzz_support
