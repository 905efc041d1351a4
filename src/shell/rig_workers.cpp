/*
 * Moves the rig exchanges and the device listing off the GUI thread. A starter tests the state,
 * raises its flag if it has one, and gives start_job a closure that owns copies of the link, the
 * sender, the repaint handle and one operation. The thread body runs that operation and wraps the
 * outcome in the RigReport alternative that names the job. Flags raised here are not lowered here:
 * that waits for the report, so each path past a raised flag has to end in one, even when no
 * thread starts.
 */
#include "shell/rig_workers.hpp"

#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "core/thread.hpp"
#include "platform/serial.hpp"
#include "shell/frame.hpp"
#include "shell/station_app.hpp"

using namespace ui;

namespace quelmar::main {

namespace {

void send_and_wake(core::Sender<RigReport>& sender, const RepaintHandle& repaint, RigReport report) {
  (void)sender.send(std::move(report));  // a receiver that has gone drops it
  // Asked for after the send, so that the frame it wakes finds the report already in the channel.
  repaint.request_repaint();
}

// Starts the job; when no thread can be started, its report is sent here with the reason, so the
// flag it holds is cleared by the next frame as for any other failure.
void start_job(StationApp& app, std::function<void()> job, RigReport on_refusal) {
  // on_refusal has to hold the same alternative as the job would send, because the alternative is
  // all that tells the receiver which job ended. Its content is only a placeholder until the error
  // is written in below.
  auto started = app.rig_results.ops->spawn(std::move(job));
  if (started) return;
  std::visit([&](auto& r) {
    using R = std::decay_t<decltype(r)>;
    // A detection has no Result to fail, so its error joins the list. The other four alternatives
    // each have a `result`, of differing value types, and share the second branch.
    if constexpr (std::is_same_v<R, RigReport::Detection>) {
      r.lists.errors.push_back(started.error());
    } else {
      r.result = core::fail(started.error());
    }
  }, on_refusal.report);
  (void)app.rig_results.sender.send(std::move(on_refusal));
}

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
  // Wrapped in a lambda because detect_devices is overloaded: the bare name could not be assigned
  // to a std::function.
  ops.detect_devices = [] { return detect_devices(); };
  ops.now = [] { return SteadyClock::now(); };
  ops.spawn = core::spawn_detached;
  return ops;
}

RigChannel make_rig_channel(RigOperations ops) {
  auto [sender, receiver] = core::make_channel<RigReport>();
  // The operations are shared as const. A starter copies the one function its job needs out of
  // them, so a running worker does not depend on the channel staying alive.
  return RigChannel{std::move(sender), std::move(receiver), std::make_shared<const RigOperations>(std::move(ops))};
}

// One failed listing does not stop the others. The host is asked once for inputs and once for
// outputs, so a host that fails both times leaves two errors, and the serial ports are still
// listed after them.
DeviceLists detect_devices(audio::Host& host, const std::function<core::Result<std::vector<std::string>>()>& ports) {
  DeviceLists lists;
  const auto names = [&](bool (*has)(const audio::Device&), std::vector<std::string>& out) {
    auto devices = host.devices();
    if (!devices) {
      lists.errors.push_back(devices.error());
      return;
    }
    for (const auto& device : *devices) {
      // Null entries are skipped, and a device whose name cannot be read is left out without an
      // error.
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
  if (!listed_anew) lists.errors.insert(lists.errors.begin(), std::string(kAudioListKept));
  return lists;
}

// ---- Starters ----------------------------------------------------------------------------------------

void start_device_detection(StationApp& app, const RepaintHandle& repaint) {
  // A request made while a detection runs is dropped, not queued.
  if (app.detected_devices.in_progress) return;
  app.detected_devices.in_progress = true;
  // The closure is mutable so that its copies can be moved into the thread body; a const one could
  // only copy them again. It captures nothing of `app` by reference, since nobody joins the
  // thread.
  start_job(app,
            [sender = app.rig_results.sender, repaint, detect = app.rig_results.ops->detect_devices]() mutable {
              detect_devices_thread(std::move(sender), std::move(repaint), std::move(detect));
            },
            RigReport{RigReport::Detection{}});
}

// The tests run from the cheapest state check to the link settings, and command_busy and the
// station's frequency change only once all have passed. A refused call therefore leaves both as
// they were.
void start_set_frequency(StationApp& app, const RepaintHandle& repaint, std::uint64_t hz,
                         std::optional<rig::RigMode> mode) {
  RigPoll& poll = app.rig_poll;
  if (transmission_running(app)) {
    app.status.set("Changement de fréquence impossible pendant une émission");
    return;
  }
  if (poll.command_busy) {
    app.status.set("Poste occupé : recommencer dans un instant");
    return;
  }
  // There is one waiting slot, and the latest request wins: asking for 145500000 and then
  // 145800000 during the same poll keeps only 145800000. Coverage and link are not checked for a
  // request that is put aside here.
  if (poll.poll_in_flight) {
    poll.pending_frequency = PendingFrequency{hz, mode};
    return;
  }
  if (auto refusal = rig::model_coverage(app.station.backend, app.station.radio_model, hz)) {
    app.status.set(fmt::format("Échec : {}", *refusal));
    return;
  }
  auto link = rig::link_config(app.station);
  if (!link) {
    app.status.set(fmt::format("Échec : {}", link.error()));
    return;
  }
  poll.command_busy = true;
  // The profile takes the new frequency at once, before the rig has answered; success or failure
  // comes later in the report.
  app.station.frequency = hz;
  app.status.set(fmt::format("Passage sur {} MHz{}…", rig::format_mhz(hz), mode ? rig::fmt(*mode) : std::string()));
  start_job(app,
            [link = *link, hz, mode, sender = app.rig_results.sender, repaint,
             set = app.rig_results.ops->set_frequency]() mutable {
              set_frequency_thread(std::move(link), hz, mode, std::move(sender), std::move(repaint), std::move(set));
            },
            RigReport{RigReport::SetFrequency{}});
}

// `hz` counts only with `set_first`. A call made while a command runs or a transmission is on
// returns without a status text, whoever asked.
void start_rig_query(StationApp& app, const RepaintHandle& repaint, bool set_first, std::uint64_t hz, bool doppler) {
  RigPoll& poll = app.rig_poll;
  if (poll.command_busy || transmission_running(app)) return;
  if (poll.poll_in_flight) {
    // During a poll the outcome depends on the caller. A plain user query is remembered as a flag,
    // so several of them become one; a user's frequency is refused with a message; a Doppler
    // retune is dropped silently.
    if (!doppler && !set_first) {
      poll.user_query_wanted = true;
    } else if (!doppler) {
      // A frequency the user asked to apply is not dropped without a word.
      app.status.set("Poste occupé : recommencer dans un instant");
    }
    return;
  }
  std::optional<std::string> refusal;
  // A plain read changes nothing on the rig, so coverage is tested only when a frequency is to be
  // set.
  if (set_first) refusal = rig::model_coverage(app.station.backend, app.station.radio_model, hz);
  // Starts as a failure just to have a value. Past the refusal test below, `link` holds a real
  // configuration, which makes the `*link` in the capture valid.
  core::Result<rig::RigLinkConfig> link = core::fail(std::string());
  if (!refusal) {
    link = rig::link_config(app.station);
    if (!link) refusal = link.error();
  }
  if (refusal) {
    // The Doppler retune's refusal goes to the tracking state, which tries again later.
    if (doppler)
      tracking::report_retune_error(app.tracking, *refusal);
    else
      app.status.set(fmt::format("Échec : {}", *refusal));
    return;
  }
  poll.command_busy = true;
  if (!doppler) app.status.set("Interrogation du poste…");
  // The same choice as in query_rig_thread, so that a retune whose thread could not start is still
  // reported as a retune and not as a user query.
  RigReport refused = doppler ? RigReport{RigReport::DopplerRetune{}} : RigReport{RigReport::Query{}};
  start_job(app,
            [set_first, hz, link = *link, sender = app.rig_results.sender, repaint, doppler,
             query = app.rig_results.ops->query_frequency]() mutable {
              query_rig_thread(set_first, hz, std::move(link), std::move(sender), std::move(repaint), doppler,
                               std::move(query));
            },
            std::move(refused));
}

// Unlike the other rig starters, this one neither reads nor sets a RigPoll flag; keeping two polls
// from overlapping is left to the caller. The link arrives by reference and is copied into the
// closure.
void start_connect_rig(StationApp& app, const RepaintHandle& repaint, const rig::RigLinkConfig& link) {
  start_job(app,
            [link, sender = app.rig_results.sender, repaint, test = app.rig_results.ops->connect_and_test]() mutable {
              connect_rig_thread(std::move(link), std::move(sender), std::move(repaint), std::move(test));
            },
            RigReport{RigReport::Poll{}});
}

// ---- Thread bodies -------------------------------------------------------------------------------------

void detect_devices_thread(core::Sender<RigReport> sender, RepaintHandle repaint, std::function<DeviceLists()> detect) {
  send_and_wake(sender, repaint, RigReport{RigReport::Detection{detect()}});
}

void set_frequency_thread(rig::RigLinkConfig link, std::uint64_t hz, std::optional<rig::RigMode> mode,
                          core::Sender<RigReport> sender, RepaintHandle repaint,
                          decltype(RigOperations::set_frequency) set_frequency) {
  send_and_wake(sender, repaint, RigReport{RigReport::SetFrequency{set_frequency(link, hz, mode)}});
}

void query_rig_thread(bool set_first, std::uint64_t hz, rig::RigLinkConfig link, core::Sender<RigReport> sender,
                      RepaintHandle repaint, bool doppler, decltype(RigOperations::query_frequency) query) {
  // Without `set_first` the operation gets no frequency at all, so the 0 of a plain query is never
  // taken for a frequency to set.
  auto result = query(link, set_first ? std::optional<std::uint64_t>(hz) : std::nullopt);
  RigReport report = doppler ? RigReport{RigReport::DopplerRetune{std::move(result)}}
                             : RigReport{RigReport::Query{std::move(result)}};
  send_and_wake(sender, repaint, std::move(report));
}

void connect_rig_thread(rig::RigLinkConfig link, core::Sender<RigReport> sender, RepaintHandle repaint,
                        decltype(RigOperations::connect_and_test) connect_and_test) {
  send_and_wake(sender, repaint, RigReport{RigReport::Poll{connect_and_test(link)}});
}

}  // namespace quelmar::main
