// WAV files for the tests that decode recordings.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace test_support {

// A 16-bit mono WAV of `samples` (full scale ±1, rounded and clipped); false when it cannot be written.
bool write_mono_wav(const std::filesystem::path& path, std::span<const float> samples, std::uint32_t rate);

}  // namespace test_support
