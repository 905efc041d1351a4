// Opening radio links, the band coverage of the radio models, and the three rig actions of the
// window. Every action opens a fresh link, does its work and drops the link before returning.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "radio/rig.hpp"

namespace rig {

// Opens the link; blocks a worker thread for up to the link's connection time-out.
core::Result<RigBox> connect(const RigLinkConfig& config);

struct FrequencyRange {
  std::uint64_t lo = 0;  // Hz, both ends included
  std::uint64_t hi = 0;
};

struct ModelCoverage {
  std::string_view model;
  std::array<FrequencyRange, 6> ranges{};
  std::size_t count = 0;
};

// Models without a row here accept every frequency.
extern const std::array<ModelCoverage, 34> MODEL_COVERAGE;

// Nothing when the chosen model can take the frequency, else the refusal text. Pure.
std::optional<std::string> model_coverage(std::string_view backend, std::string_view model, std::uint64_t hz);

// The ranges of a model as the refusal text writes them ("0,030–74,800").
std::string coverage_text(const ModelCoverage& coverage);

struct RigReading {
  std::uint64_t hz = 0;
  core::Result<float> smeter;  // its own error never fails the reading
};

// Reads the frequency, then the S-meter.
core::Result<RigReading> connect_and_test(const RigLinkConfig& config);

struct FrequencySet {
  std::uint64_t hz = 0;
  std::optional<std::string> warning;  // refused mode, failed or differing read-back
};

// Sets the frequency (and the mode when given), then reads it back. Only the setting is fatal.
core::Result<FrequencySet> set_frequency_checked(const RigLinkConfig& config, std::uint64_t hz,
                                                 std::optional<RigMode> mode);

// Reads the frequency, after setting one when given. No mode is set.
core::Result<std::uint64_t> query_frequency(const RigLinkConfig& config, std::optional<std::uint64_t> hz);

}  // namespace rig
