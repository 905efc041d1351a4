// The simulated radio: every rig action works without a transceiver, except keying it.
#pragma once

#include <cstdint>
#include <string_view>

#include "radio/rig.hpp"

namespace rig {

// Why a simulated radio cannot transmit; also the refusal of a transmission set up on it.
inline constexpr std::string_view kSimulationPttRefusal =
    "Pour émettre, choisir une connexion radio réelle ou le PTT VOX/manuel. Pour vérifier le signal, exporter un WAV.";

inline constexpr std::uint64_t kSimulationStartHz = 437'550'000;

class Simulation final : public Rig {
 public:
  core::Result<std::uint64_t> get_frequency() override;
  // Stored unchanged, without a range check.
  core::Status set_frequency(std::uint64_t hz) override;
  core::Status set_ptt(bool on) override;
  core::Status set_mode(RigMode mode) override;
  core::Result<float> read_smeter() override;

 private:
  std::uint64_t hz_ = kSimulationStartHz;  // every new link starts here again
};

}  // namespace rig
