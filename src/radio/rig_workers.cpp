/*
 * Runs rig commands and device listings on detached threads and brings each outcome back through
 * the rig channel. A starter decides on the GUI thread whether the job may run, raises its busy
 * flag and gives start_job a closure that owns copies of all it uses; start_connect_rig alone
 * checks nothing and raises no flag. The thread body calls the operation and ends in
 * send_and_wake. No flag is lowered here: that waits for the report, so a job that was accepted
 * must produce one even when its thread cannot start.
 */
#include "radio/rig_workers.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "core/thread.hpp"
#include "platform/audio_portaudio.hpp"
#include "platform/serial.hpp"

namespace rig_workers {

using rig_state::DeviceLists;
using rig_state::Notes;
using rig_state::PendingFrequency;
using rig_state::RigOperations;
using rig_state::RigPoll;
using rig_state::RigReport;
using rig_state::RigState;

namespace {

// The report is queued before the wake-up, so the frame that the wake-up asks for finds it. In the
// other order that frame could drain an empty channel and leave the report waiting for a later
// one.
void send_and_wake(core::Sender<RigReport>& sender, const Wake& wake, RigReport report) {
  (void)sender.send(std::move(report));  // a receiver that has gone drops it
  if (wake) wake();
}

// Starts the job; when no thread can be started, its report is sent here with the reason, so the
// flag it holds is cleared by the next frame as for any other failure.
void start_job(RigState& rig, std::function<void()> job, RigReport on_refusal) {
  auto started = rig.results.ops->spawn(std::move(job));
  if (started) return;
  // on_refusal already holds the variant alternative this job would have sent, so the receiver
  // handles it as that job's failure; only the reason is filled in here.
  std::visit(
      [&](auto& r) {
        using R = std::decay_t<decltype(r)>;
        // A detection has no Result to fail: the reason joins its error list and the three device
        // lists stay empty.
        if constexpr (std::is_same_v<R, RigReport::Detection>) {
          r.lists.errors.push_back(started.error());
        } else {
          r.result = core::fail(started.error());
        }
      },
      on_refusal.report);
  (void)rig.results.sender.send(std::move(on_refusal));
}

Notes status(std::string text) { return Notes{.status = std::move(text)}; }

}  // namespace

RigOperations real_rig_operations() {
  RigOperations ops;
  ops.connect_and_test = [](const rig::RigLinkConfig& link) { return rig::connect_and_test(link); };
  ops.set_frequency = [](const rig::RigLinkConfig& link, std::uint64_t hz, std::optional<rig::RigMode> mode) {
    return rig::set_frequency_checked(link, hz, mode);
  };
  ops.query_frequency = [](const rig::RigLinkConfig& link, std::optional<std::uint64_t> hz) {
    return rig::query_frequency(link, hz);
  };
  // detect_devices is overloaded, so its bare name could not be assigned to a std::function; the
  // lambda picks the form without arguments.
  ops.detect_devices = [] { return detect_devices(); };
  ops.now = [] { return rig_state::Clock::now(); };
  ops.spawn = core::spawn_detached;
  return ops;
}

// The host is asked once per direction, so a host that fails leaves its error twice. A step that
// fails leaves its own list empty and the remaining steps still run.
DeviceLists detect_devices(audio::Host& host, const std::function<core::Result<std::vector<std::string>>()>& ports) {
  DeviceLists lists;
  const auto names = [&](bool (*has)(const audio::Device&), std::vector<std::string>& out) {
    auto devices = host.devices();
    if (!devices) {
      lists.errors.push_back(devices.error());
      return;
    }
    for (const auto& device : *devices) {
      // A null entry, a device without the wanted direction and one whose name cannot be read are
      // left out without an error.
      if (!device || !has(*device)) continue;
      if (auto name = audio::device_name(*device)) out.push_back(std::move(*name));
    }
  };
  names(audio::device_has_input, lists.inputs);
  names(audio::device_has_output, lists.outputs);
  if (auto listed = ports()) {
    lists.serial_ports = std::move(*listed);
  } else {
    lists.errors.push_back(listed.error());
  }
  return lists;
}

DeviceLists detect_devices() {
  // Each detection lists the sound devices anew, so that a card plugged in since is found.
  const bool listed_anew = audio::refresh_default_host();
  DeviceLists lists = detect_devices(*audio::default_host(), serial::list_ports);
  // A sound layer that does not answer is said once, not once per direction.
  auto& errors = lists.errors;
  // With errors {no answer, no answer, port error} the first is removed and {no answer, port
  // error} remains, so audio errors still come before the serial one.
  if (std::count(errors.begin(), errors.end(), audio::kPortAudioNoAnswer) > 1)
    errors.erase(std::find(errors.begin(), errors.end(), audio::kPortAudioNoAnswer));
  if (!listed_anew) lists.errors.insert(lists.errors.begin(), std::string(kAudioListKept));
  return lists;
}

// ---- Starters ----------------------------------------------------------------------------------------

void start_device_detection(RigState& rig, const Wake& wake) {
  // A request made during a detection is dropped, not queued: the one under way will publish the
  // same lists.
  if (rig.detected_devices.in_progress) return;
  rig.detected_devices.in_progress = true;
  // The closure owns its sender, wake-up and operation because nobody joins the thread, which may
  // outlive rig. It runs once, so it may move its captures into the thread body.
  start_job(
      rig,
      [sender = rig.results.sender, wake, detect = rig.results.ops->detect_devices]() mutable {
        detect_devices_thread(std::move(sender), std::move(wake), std::move(detect));
      },
      RigReport{RigReport::Detection{}});
}

// Every refusal comes before the first write, so a refused change leaves both command_busy and the
// profile's frequency as they were.
Notes start_set_frequency(RigState& rig, station::Station& profile, bool transmitting, const Wake& wake,
                          std::uint64_t hz, std::optional<rig::RigMode> mode) {
  RigPoll& poll = rig.poll;
  if (transmitting) return status("Changement de fréquence impossible pendant une émission");
  if (poll.command_busy) return status("Poste occupé : recommencer dans un instant");
  // During an automatic poll the change is kept for later instead of refused. There is one slot,
  // so a newer request replaces an older one, and neither coverage nor link settings have been
  // checked at this point.
  if (poll.poll_in_flight) {
    poll.pending_frequency = PendingFrequency{hz, mode};
    return {};
  }
  if (auto refusal = rig::model_coverage(profile.backend, profile.radio_model, hz))
    return status(fmt::format("Échec : {}", *refusal));
  auto link = rig::link_config(profile);
  if (!link) return status(fmt::format("Échec : {}", link.error()));
  // The profile takes the requested frequency before the rig has answered; whether the rig
  // accepted it is known only from the report.
  poll.command_busy = true;
  profile.frequency = hz;
  Notes notes =
      status(fmt::format("Passage sur {} MHz{}…", rig::format_mhz(hz), mode ? rig::fmt(*mode) : std::string()));
  start_job(
      rig,
      [link = *link, hz, mode, sender = rig.results.sender, wake, set = rig.results.ops->set_frequency]() mutable {
        set_frequency_thread(std::move(link), hz, mode, std::move(sender), std::move(wake), std::move(set));
      },
      RigReport{RigReport::SetFrequency{}});
  return notes;
}

// Serves three requests: a plain read, a user's set followed by a read, and the Doppler retune.
// While another command or a transmission runs, all three get empty notes, so a Doppler caller
// must read a missing retune as "not started", not as a failure.
Notes start_rig_query(RigState& rig, const station::Station& profile, bool transmitting, const Wake& wake,
                      bool set_first, std::uint64_t hz, bool doppler) {
  RigPoll& poll = rig.poll;
  if (poll.command_busy || transmitting) return {};
  // Here the three part ways: a plain read is remembered in user_query_wanted, a user's set is
  // refused on the status line, and a Doppler retune is dropped without an outcome.
  if (poll.poll_in_flight) {
    if (!doppler && !set_first) {
      poll.user_query_wanted = true;
    } else if (!doppler) {
      // A frequency the user asked to apply is not dropped without a word.
      return status("Poste occupé : recommencer dans un instant");
    }
    return {};
  }
  std::optional<std::string> refusal;
  // hz counts only when it is to be set; a plain read ignores it and skips the coverage check.
  if (set_first) refusal = rig::model_coverage(profile.backend, profile.radio_model, hz);
  // Starts as a failure only to hold something: either link_config replaces it, or the refusal
  // returns before *link is read.
  core::Result<rig::RigLinkConfig> link = core::fail(std::string());
  if (!refusal) {
    link = rig::link_config(profile);
    if (!link) refusal = link.error();
  }
  if (refusal) {
    // The Doppler retune's refusal goes to the tracking state, which tries again later.
    if (doppler) return Notes{.retune = core::fail(*refusal)};
    return status(fmt::format("Échec : {}", *refusal));
  }
  poll.command_busy = true;
  Notes notes = doppler ? Notes{} : status("Interrogation du poste…");
  // Must pick the same alternative as query_rig_thread does from doppler, so that a thread that
  // could not start is handled like a query that failed.
  RigReport refused = doppler ? RigReport{RigReport::DopplerRetune{}} : RigReport{RigReport::Query{}};
  start_job(
      rig,
      [set_first, hz, link = *link, sender = rig.results.sender, wake, doppler,
       query = rig.results.ops->query_frequency]() mutable {
        query_rig_thread(set_first, hz, std::move(link), std::move(sender), std::move(wake), doppler, std::move(query));
      },
      std::move(refused));
  return notes;
}

// Leaves poll_in_flight to its caller, as well as the check that no command or transmission is
// running.
void start_connect_rig(RigState& rig, const Wake& wake, const rig::RigLinkConfig& link) {
  start_job(
      rig,
      [link, sender = rig.results.sender, wake, test = rig.results.ops->connect_and_test]() mutable {
        connect_rig_thread(std::move(link), std::move(sender), std::move(wake), std::move(test));
      },
      RigReport{RigReport::Poll{}});
}

// ---- Thread bodies -------------------------------------------------------------------------------------

void detect_devices_thread(core::Sender<RigReport> sender, Wake wake, std::function<DeviceLists()> detect) {
  send_and_wake(sender, wake, RigReport{RigReport::Detection{detect()}});
}

void set_frequency_thread(rig::RigLinkConfig link, std::uint64_t hz, std::optional<rig::RigMode> mode,
                          core::Sender<RigReport> sender, Wake wake,
                          decltype(RigOperations::set_frequency) set_frequency) {
  send_and_wake(sender, wake, RigReport{RigReport::SetFrequency{set_frequency(link, hz, mode)}});
}

void query_rig_thread(bool set_first, std::uint64_t hz, rig::RigLinkConfig link, core::Sender<RigReport> sender,
                      Wake wake, bool doppler, decltype(RigOperations::query_frequency) query) {
  // nullopt asks the operation for a read alone; a frequency makes it set that one first.
  auto result = query(link, set_first ? std::optional<std::uint64_t>(hz) : std::nullopt);
  RigReport report =
      doppler ? RigReport{RigReport::DopplerRetune{std::move(result)}} : RigReport{RigReport::Query{std::move(result)}};
  send_and_wake(sender, wake, std::move(report));
}

void connect_rig_thread(rig::RigLinkConfig link, core::Sender<RigReport> sender, Wake wake,
                        decltype(RigOperations::connect_and_test) connect_and_test) {
  send_and_wake(sender, wake, RigReport{RigReport::Poll{connect_and_test(link)}});
}

}  // namespace rig_workers
