/*
 * Keys and releases the transmitter through a radio link that can be rebuilt when it fails. A link
 * is opened from optional settings, keyed, then released; without settings the same calls succeed
 * with nothing sent. The keyed flag ties it together: moving a link hands the flag over, and
 * destroying a keyed one sends PTT OFF.
 */
#include "radio/ptt.hpp"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <variant>

#include "profile/station.hpp"
#include "radio/rig_connect.hpp"
#include "radio/rig_simulation.hpp"

namespace ptt {

PttLink::PttLink(PttLink&& other) noexcept
    : open(other.open), rig(std::move(other.rig)), config(std::move(other.config)), keyed(other.keyed) {
  // The emptied source must not send PTT OFF from its destructor.
  other.open = false;
  other.keyed = false;
}

PttLink& PttLink::operator=(PttLink&& other) noexcept {
  if (this != &other) {
    PttLink old(std::move(*this));  // releases the link this one held, if keyed
    open = other.open;
    rig = std::move(other.rig);
    config = std::move(other.config);
    keyed = other.keyed;
    other.open = false;
    other.keyed = false;
  }
  return *this;
}

PttLink::~PttLink() {
  if (keyed) {
    (void)release(*this);
    keyed = false;
  }
  rig.reset();
}

core::Result<std::optional<rig::RigLinkConfig>> tx_link_config(const station::Station& station) {
  if (!station.sstv_tx_cat) return std::optional<rig::RigLinkConfig>{};
  auto settings = rig::link_config(station);
  if (!settings) return core::fail(settings.error());
  if (std::holds_alternative<rig::RigLinkConfig::Simulation>(settings->link)) {
    return core::fail(std::string(rig::kSimulationPttRefusal));
  }
  return std::optional<rig::RigLinkConfig>(std::move(*settings));
}

core::Result<PttLink> open_link(std::optional<rig::RigLinkConfig> settings) {
  PttLink link(std::move(settings));
  if (auto s = reopen(link); !s) return core::fail(s.error());
  return link;
}

core::Status reopen(PttLink& link) {
  // Goes before connect, since a serial port usually accepts one opener at a time. If connecting
  // fails, the link stays closed with no radio object.
  link.rig.reset();  // closes the radio link
  link.open = false;
  if (link.config) {
    auto radio = rig::connect(*link.config);
    if (!radio) return core::fail(radio.error());
    link.rig = std::move(*radio);
  }
  link.open = true;
  return {};
}

core::Status key(PttLink& link) {
  // Set before sending, because the radio may have keyed even when its confirmation is lost.
  link.keyed = true;
  if (!link.open) return core::fail("Liaison PTT fermée");
  if (link.rig) return link.rig->set_ptt(true);
  return {};
}

core::Status release(PttLink& link) {
  std::string last_error;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    if (attempt > 1) {
      // A failed rebuild uses up one of the three attempts.
      if (auto s = reopen(link); !s) {
        last_error = s.error();
        continue;
      }
    }
    // Only the first attempt can stop here, as a successful reopen sets open.
    if (!link.open) {
      last_error = "Liaison PTT fermée";
      continue;
    }
    if (!link.rig) return {};
    auto s = link.rig->set_ptt(false);
    if (s) return {};
    last_error = s.error();
  }
  return core::fail(
      fmt::format("PTT OFF non confirmé : {}. Couper l’émission au poste puis réessayer PTT OFF.", last_error));
}

}  // namespace ptt
