// The PTT side of one transmission: keyed and released through the configured radio link, or
// left to the radio's VOX or the operator's hand. PTT OFF is tried up to three times with the
// link rebuilt in between, and a link dropped while keyed releases PTT by itself.
#pragma once

#include <optional>

#include "core/result.hpp"
#include "radio/rig.hpp"

namespace station {
struct Station;
}

namespace ptt {

// Belongs to one thread; never shared.
struct PttLink {
  bool open = false;                         // the last open or reopen succeeded
  rig::RigBox rig;                           // absent without settings and while not open
  std::optional<rig::RigLinkConfig> config;  // absent for VOX or hand-keyed PTT
  bool keyed = false;                        // PTT ON requested and no release recorded yet

  PttLink() = default;
  explicit PttLink(std::optional<rig::RigLinkConfig> settings) : config(std::move(settings)) {}
  PttLink(PttLink&& other) noexcept;
  PttLink& operator=(PttLink&& other) noexcept;
  PttLink(const PttLink&) = delete;
  PttLink& operator=(const PttLink&) = delete;
  // Releases PTT first (up to three attempts, result ignored) when still keyed.
  ~PttLink();
};

// The settings of a transmission: none when PTT is by VOX or by hand (the profile's
// sstv_tx_cat off); a simulated radio is refused since it cannot key a transmitter.
core::Result<std::optional<rig::RigLinkConfig>> tx_link_config(const station::Station& station);

// An open, unkeyed link.
core::Result<PttLink> open_link(std::optional<rig::RigLinkConfig> settings);

// Drops the radio object and builds a new one from the settings. `keyed` is not touched.
core::Status reopen(PttLink& link);

// PTT ON. The link counts as keyed even when this fails, so a release always follows.
core::Status key(PttLink& link);

// PTT OFF, up to three attempts with the link rebuilt before the second and third.
// Does not clear `keyed`: the caller does once it has released.
core::Status release(PttLink& link);

}  // namespace ptt
