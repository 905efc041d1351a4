// A 32-bit float shared between threads without a lock, kept as the bits of an atomic word
// (relaxed order: a level or a gain read by an audio loop, not a signal between threads).
#pragma once

#include <atomic>
#include <bit>
#include <cstdint>

namespace core {

class AtomicFloat {
 public:
  explicit AtomicFloat(float value = 0.0f) : bits_(std::bit_cast<std::uint32_t>(value)) {}
  void store(float value) { bits_.store(std::bit_cast<std::uint32_t>(value), std::memory_order_relaxed); }
  float load() const { return std::bit_cast<float>(bits_.load(std::memory_order_relaxed)); }

 private:
  std::atomic<std::uint32_t> bits_;
};

}  // namespace core
