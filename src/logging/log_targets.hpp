// The log-target dispatcher: one contact to one ticked target, with one French outcome text, and
// the local targets themselves (the ADIF file, UDP datagrams of plain ADIF or N1MM+ contact XML).
//
//   for (auto target : settings.selected) {
//     auto outcome = logbook::log_to_target(target, settings, qso);
//     // success: "ajouté à …", "envoyé à 127.0.0.1:2333"; failure: "à renseigner : …", a system text
//   }
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "logging/adif.hpp"
#include "profile/station.hpp"

namespace logbook {

// Success with a text, or failure with a text; the caller shows it after the target's label.
using Outcome = core::Result<std::string>;

// The label shown for a target ("Fichier ADIF", "HRD Logbook", …).
std::string_view target_label(station::LogTarget target);

// (label, value) pairs of a target's required settings, in the order they are reported.
using Requirement = std::pair<std::string_view, std::string_view>;
std::vector<Requirement> required_settings(station::LogTarget target, const station::LogSettings& settings);

// Nothing when every value is non-blank, else "à renseigner : " and the labels of the blank ones.
core::Status missing_settings(std::span<const Requirement> required);

// One datagram to the trimmed host and the port: "envoyé à {}:{}" or the system's error text.
Outcome send_udp(const station::Udp& endpoint, std::string_view payload);

// "&", then "<", then ">" replaced by their entities; nothing else.
std::string escape_xml(std::string_view text);

// The N1MM+ contactinfo text: band name without its metre unit ("20", "2"), frequencies in kHz.
std::string n1mm_contact_xml(const QsoRecord& qso);

// The arm of the online logbooks and LoTW, called once the target's required settings are present.
using OnlineSender = std::function<Outcome(station::LogTarget target, std::string_view record,
                                           const station::LogSettings& settings, const QsoRecord& qso)>;

// Builds the record with the current UTC time, checks the required settings (before any file,
// socket or request is touched), performs the target's action and returns its outcome. Never throws.
// Online targets go to `online`, by default the services' real hosts (online_logbooks.hpp).
Outcome log_to_target(station::LogTarget target, const station::LogSettings& settings, const QsoRecord& qso,
                      const OnlineSender& online = {});

}  // namespace logbook
