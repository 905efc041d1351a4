// The rig and device workers: every exchange with the transceiver and every device enumeration runs
// on a short-lived detached thread that gets copies of what it needs, one sender of the rig channel
// and a wake-up, sends exactly one RigReport, wakes the window and ends. The starters run on the GUI
// thread, own the busy flags of the rig state's poll and return what to show; the frame drains the
// channel (rig_poll.hpp).
//
//   auto notes = rig_workers::start_rig_query(rig, profile, transmitting, wake, false, 0, false);
//   // notes.status: "Interrogation du poste…"
//   rig_workers::start_device_detection(rig, wake);
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "platform/audio.hpp"
#include "profile/station.hpp"
#include "radio/rig.hpp"
#include "radio/rig_connect.hpp"
#include "radio/rig_state.hpp"

namespace rig_workers {

// Asks the window for a frame; called from any thread (the shell gives its repaint request).
using Wake = std::function<void()>;

rig_state::RigOperations real_rig_operations();

// What the detection does, over the given audio host and serial port lister.
rig_state::DeviceLists detect_devices(audio::Host& host,
                                      const std::function<core::Result<std::vector<std::string>>()>& ports);
// The same over the default audio host, listed anew, and the serial layer. While a sound stream is
// open the audio layer cannot list anew; the lists are then the previous ones and the errors start
// with kAudioListKept.
rig_state::DeviceLists detect_devices();
inline constexpr std::string_view kAudioListKept =
    "Liste audio inchangée : un flux audio est ouvert (écoute RX, réception ou émission) ; l’arrêter puis "
    "actualiser pour voir un périphérique branché depuis.";

// ---- Starters (GUI thread) -------------------------------------------------------------------------
// `transmitting`: a transmission runs (no rig command then).

void start_device_detection(rig_state::RigState& rig, const Wake& wake);
// Sets the profile's `frequency` to `hz` when the change starts.
rig_state::Notes start_set_frequency(rig_state::RigState& rig, station::Station& profile, bool transmitting,
                                     const Wake& wake, std::uint64_t hz, std::optional<rig::RigMode> mode);
// `set_first` sets `hz` before reading; `doppler` marks the automatic Doppler retune, whose refusal
// goes to the notes' retune and says nothing on the status line.
rig_state::Notes start_rig_query(rig_state::RigState& rig, const station::Station& profile, bool transmitting,
                                 const Wake& wake, bool set_first, std::uint64_t hz, bool doppler);
// The automatic poll's worker, started by rig_poll::poll_rig.
void start_connect_rig(rig_state::RigState& rig, const Wake& wake, const rig::RigLinkConfig& link);

// ---- Thread bodies: each sends one report, wakes the window and ends -------------------------------

void detect_devices_thread(core::Sender<rig_state::RigReport> sender, Wake wake,
                           std::function<rig_state::DeviceLists()> detect);
void set_frequency_thread(rig::RigLinkConfig link, std::uint64_t hz, std::optional<rig::RigMode> mode,
                          core::Sender<rig_state::RigReport> sender, Wake wake,
                          decltype(rig_state::RigOperations::set_frequency) set_frequency);
void query_rig_thread(bool set_first, std::uint64_t hz, rig::RigLinkConfig link,
                      core::Sender<rig_state::RigReport> sender, Wake wake, bool doppler,
                      decltype(rig_state::RigOperations::query_frequency) query);
void connect_rig_thread(rig::RigLinkConfig link, core::Sender<rig_state::RigReport> sender, Wake wake,
                        decltype(rig_state::RigOperations::connect_and_test) connect_and_test);

}  // namespace rig_workers
