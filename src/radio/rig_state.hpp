// The GUI thread's rig state and what the rig and device workers send it: the one report type, the
// operations the workers run, the channel, the poll's flags and readings, the detected devices. The
// starters are rig_workers.hpp's; the poll and the handling of the reports are rig_poll.hpp's. Steps
// on the state return Notes: what the application shows of them (status line, journal, Doppler).
//
//   rig_state::RigState rig;                       // the real operations
//   rig_state::RigState scripted(ops);             // tests: scripted rig, clock and thread start
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "radio/rig.hpp"
#include "radio/rig_connect.hpp"

namespace rig_state {

using Clock = std::chrono::steady_clock;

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
  Clock::time_point at;
  float db = 0;
};

inline constexpr std::size_t kSmeterHistory = 200;

// Poll timers, busy flags and the last readings; GUI-thread state that no worker touches.
struct RigPoll {
  bool command_busy = false;                          // a query, Doppler retune or frequency change runs
  bool poll_in_flight = false;                        // an automatic poll runs
  bool user_query_wanted = false;                     // a user query asked during a poll
  std::optional<PendingFrequency> pending_frequency;  // a change asked during a poll
  std::optional<Clock::time_point> last_poll;
  std::uint32_t failures = 0;  // automatic polls that failed in a row
  std::optional<std::uint64_t> last_frequency;
  bool last_reading_failed = false;  // the latest query, poll or Doppler read failed
  std::optional<float> last_smeter;  // dB relative to S9
  std::optional<std::string> last_smeter_error;
  std::deque<SmeterSample> smeter_history;  // oldest first, at most kSmeterHistory
};

// The rig actions, the clock and the thread start the workers use. The program's are the real ones
// (rig_workers::real_rig_operations); tests script them.
struct RigOperations {
  std::function<core::Result<rig::RigReading>(const rig::RigLinkConfig&)> connect_and_test;
  std::function<core::Result<rig::FrequencySet>(const rig::RigLinkConfig&, std::uint64_t, std::optional<rig::RigMode>)>
      set_frequency;
  std::function<core::Result<std::uint64_t>(const rig::RigLinkConfig&, std::optional<std::uint64_t>)> query_frequency;
  std::function<DeviceLists()> detect_devices;
  std::function<Clock::time_point()> now;
  // Runs the job on a thread of its own that nobody joins; the error text when none could be started.
  std::function<core::Status(std::function<void()>)> spawn;
};

// The rig channel of the application: its receiver, the sender cloned for each worker, the operations.
struct RigChannel {
  core::Sender<RigReport> sender;
  core::Receiver<RigReport> receiver;
  std::shared_ptr<const RigOperations> ops;
};
RigChannel make_rig_channel(RigOperations ops);

// What a step on the rig state leaves for the application to show.
struct Notes {
  std::optional<std::string> status{};  // the status line's new text
  std::vector<std::string> journal{};   // journal lines, in order
  // A Doppler retune's outcome for the tracking state: the frequency the rig took, or why it did not.
  std::optional<core::Result<std::uint64_t>> retune{};
};

// The workers' channel, the poll's timers and readings, the detected devices.
struct RigState {
  RigState();  // over the real operations
  explicit RigState(RigOperations ops);
  RigChannel results;
  RigPoll poll;
  DetectedDevices detected_devices;
};

}  // namespace rig_state
