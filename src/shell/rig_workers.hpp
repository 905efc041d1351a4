// The rig and device workers: every exchange with the transceiver and every device enumeration runs
// on a short-lived detached thread that gets copies of what it needs, one sender of the rig channel
// and a repaint handle, sends exactly one RigReport and ends. The starters run on the GUI thread and
// own the busy flags of RigPoll; the frame drains the channel (rig_poll.hpp).
//
//   main::start_rig_query(app, repaint, false, 0, false);   // "Interrogation du poste…"
//   main::start_set_frequency(app, repaint, 145800000, rig::RigMode::Fm);
//   main::start_device_detection(app, repaint);
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "platform/audio.hpp"
#include "radio/rig.hpp"
#include "radio/rig_connect.hpp"
#include "ui/gui.hpp"

namespace quelmar {
class StationApp;
}

namespace quelmar::main {

// What one detection found, in the layers' enumeration order.
struct DeviceLists {
  std::vector<std::string> inputs;
  std::vector<std::string> outputs;
  std::vector<std::string> serial_ports;
  std::vector<std::string> errors;  // audio inputs, audio outputs, serial ports, in that order
  bool operator==(const DeviceLists&) const = default;
};

// One message per finished job.
struct RigReport {
  struct Query {
    core::Result<std::uint64_t> result;
  };
  struct DopplerRetune {
    core::Result<std::uint64_t> result;
  };
  struct SetFrequency {
    core::Result<rig::FrequencySet> result;
  };
  struct Detection {
    DeviceLists lists;
  };
  struct Poll {
    core::Result<rig::RigReading> result;
  };
  std::variant<Query, DopplerRetune, SetFrequency, Detection, Poll> report;
};

// The lists the detection publishes, with the flag of a detection under way.
struct DetectedDevices {
  DeviceLists lists;
  bool in_progress = false;
};

struct PendingFrequency {
  std::uint64_t hz = 0;
  std::optional<rig::RigMode> mode;
};

struct SmeterSample {
  ui::SteadyClock::time_point at;
  float db = 0;
};

inline constexpr std::size_t kSmeterHistory = 200;

// Poll timers, busy flags and the last readings; GUI-thread state that no worker touches.
struct RigPoll {
  bool command_busy = false;       // a query, Doppler retune or frequency change runs
  bool poll_in_flight = false;     // an automatic poll runs
  bool user_query_wanted = false;  // a user query asked during a poll
  std::optional<PendingFrequency> pending_frequency;  // a change asked during a poll
  std::optional<ui::SteadyClock::time_point> last_poll;
  std::uint32_t failures = 0;  // automatic polls that failed in a row
  std::optional<std::uint64_t> last_frequency;
  bool last_reading_failed = false;  // the latest query, poll or Doppler read failed
  std::optional<float> last_smeter;  // dB relative to S9
  std::optional<std::string> last_smeter_error;
  std::deque<SmeterSample> smeter_history;  // oldest first, at most kSmeterHistory
};

// The rig actions, the clock and the thread start the workers use. The program's are the real ones;
// tests script them.
struct RigOperations {
  std::function<core::Result<rig::RigReading>(const rig::RigLinkConfig&)> connect_and_test;
  std::function<core::Result<rig::FrequencySet>(const rig::RigLinkConfig&, std::uint64_t, std::optional<rig::RigMode>)>
      set_frequency;
  std::function<core::Result<std::uint64_t>(const rig::RigLinkConfig&, std::optional<std::uint64_t>)> query_frequency;
  std::function<DeviceLists()> detect_devices;
  std::function<ui::SteadyClock::time_point()> now;
  // Runs the job on a thread of its own that nobody joins; the error text when none could be started.
  std::function<core::Status(std::function<void()>)> spawn;
};
RigOperations real_rig_operations();

// The rig channel of the application: its receiver, the sender cloned for each worker, the operations.
struct RigChannel {
  core::Sender<RigReport> sender;
  core::Receiver<RigReport> receiver;
  std::shared_ptr<const RigOperations> ops;
};
RigChannel make_rig_channel(RigOperations ops = real_rig_operations());

// What the detection does, over the given audio host and serial port lister.
DeviceLists detect_devices(audio::Host& host, const std::function<core::Result<std::vector<std::string>>()>& ports);
// The same over the default audio host, listed anew, and the serial layer. While a sound stream is
// open the audio layer cannot list anew; the lists are then the previous ones and the errors start
// with kAudioListKept.
DeviceLists detect_devices();
inline constexpr std::string_view kAudioListKept =
    "Liste audio inchangée : un flux audio est ouvert (écoute RX, réception ou émission) ; l’arrêter puis "
    "actualiser pour voir un périphérique branché depuis.";

// ---- Starters (GUI thread) -------------------------------------------------------------------------

void start_device_detection(StationApp& app, const ui::RepaintHandle& repaint);
void start_set_frequency(StationApp& app, const ui::RepaintHandle& repaint, std::uint64_t hz,
                         std::optional<rig::RigMode> mode);
// `set_first` sets `hz` before reading; `doppler` marks the automatic Doppler retune.
void start_rig_query(StationApp& app, const ui::RepaintHandle& repaint, bool set_first, std::uint64_t hz, bool doppler);
// The automatic poll's worker, started by main::poll_rig.
void start_connect_rig(StationApp& app, const ui::RepaintHandle& repaint, const rig::RigLinkConfig& link);

// ---- Thread bodies: each sends one report, asks for a repaint and ends -----------------------------

void detect_devices_thread(core::Sender<RigReport> sender, ui::RepaintHandle repaint, std::function<DeviceLists()> detect);
void set_frequency_thread(rig::RigLinkConfig link, std::uint64_t hz, std::optional<rig::RigMode> mode,
                          core::Sender<RigReport> sender, ui::RepaintHandle repaint,
                          decltype(RigOperations::set_frequency) set_frequency);
void query_rig_thread(bool set_first, std::uint64_t hz, rig::RigLinkConfig link, core::Sender<RigReport> sender,
                      ui::RepaintHandle repaint, bool doppler, decltype(RigOperations::query_frequency) query);
void connect_rig_thread(rig::RigLinkConfig link, core::Sender<RigReport> sender, ui::RepaintHandle repaint,
                        decltype(RigOperations::connect_and_test) connect_and_test);

}  // namespace quelmar::main
