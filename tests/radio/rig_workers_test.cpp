// The rig workers' own parts: the device detection over a fake audio host, and each thread body
// on a real thread over the simulated radio.
#include "radio/rig_workers.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/audio_fake.hpp"
#include "radio/rig_simulation.hpp"

using namespace rig_state;
using namespace rig_workers;
using namespace std::chrono_literals;

namespace {

// Runs the detection against scripted devices, so the lists depend on nothing plugged into the
// machine. Devices must come out in the order they were added.
TEST(Detection, ListsFollowTheLayersAndErrorsComeInOrder) {
  audio::fake::FakeHost host;
  host.add(audio::fake::input_device("Micro USB"));
  host.add(audio::fake::output_device("Haut-parleurs"));
  auto both = audio::fake::input_device("Interface");
  // With output configurations as well, this device belongs in both lists.
  both.output_configs = both.input_configs;
  host.add(both);
  auto nameless = audio::fake::input_device("x");
  // A device whose name cannot be read is left out of the lists and adds no error, as the checks
  // below show.
  nameless.name = core::fail("nom illisible");
  host.add(nameless);
  host.add(audio::fake::output_device("Casque"));

  const auto none = [] { return core::Result<std::vector<std::string>>(std::vector<std::string>{}); };
  const auto listed = detect_devices(host, none);
  EXPECT_EQ(listed.inputs, (std::vector<std::string>{"Micro USB", "Interface"}));
  EXPECT_EQ(listed.outputs, (std::vector<std::string>{"Haut-parleurs", "Interface", "Casque"}));
  EXPECT_TRUE(listed.serial_ports.empty());
  EXPECT_TRUE(listed.errors.empty());  // no serial port is not an error

  const auto ports = [] {
    return core::Result<std::vector<std::string>>(std::vector<std::string>{"/dev/ttyS9", "/dev/ttyACM0"});
  };
  // The ports keep the order the callback gave; sorting would put ttyACM0 first.
  EXPECT_EQ(detect_devices(host, ports).serial_ports, (std::vector<std::string>{"/dev/ttyS9", "/dev/ttyACM0"}));

  host.fail_listing("PortAudio : hôte absent");
  const auto failing = [] {
    return core::Result<std::vector<std::string>>(core::fail("Ports série illisibles : EIO"));
  };
  const auto failed = detect_devices(host, failing);
  EXPECT_TRUE(failed.inputs.empty());
  EXPECT_TRUE(failed.outputs.empty());
  // The audio message appears twice because inputs and outputs are listed separately and each
  // failure is kept. The serial error comes last.
  EXPECT_EQ(failed.errors, (std::vector<std::string>{"PortAudio : hôte absent", "PortAudio : hôte absent",
                                                     "Ports série illisibles : EIO"}));
}

// ---- Real threads --------------------------------------------------------------------------------------

TEST(RigThreads, EachBodySendsOneReportAndAsksForARepaint) {
  auto [sender, receiver] = core::make_channel<RigReport>();
  // Atomic because the worker threads increment it.
  std::atomic<int> wakes = 0;
  const rig_workers::Wake wake = [&wakes] { ++wakes; };
  const rig::RigLinkConfig simulation{rig::RigLinkConfig::Simulation{}};
  const auto ops = real_rig_operations();
  // Joining at once means the report is queued and the wake counted before the next line runs. The
  // sender is copied into the thread, so the same one serves the later calls.
  std::thread(connect_rig_thread, simulation, sender, wake, ops.connect_and_test).join();
  EXPECT_EQ(wakes, 1);
  auto poll = receiver.recv_timeout(1s).second;
  ASSERT_TRUE(poll);
  const auto* p = std::get_if<RigReport::Poll>(&poll->report);
  // get_if gives null for another kind of report, so this checks the kind before the result is
  // read.
  ASSERT_TRUE(p && p->result);
  EXPECT_EQ(p->result->hz, rig::kSimulationStartHz);
  std::thread(query_rig_thread, true, 145800000, simulation, sender, wake, true, ops.query_frequency).join();
  auto doppler = receiver.try_recv();
  ASSERT_TRUE(doppler);
  const auto* d = std::get_if<RigReport::DopplerRetune>(&doppler->report);
  ASSERT_TRUE(d && d->result);
  EXPECT_EQ(*d->result, 145800000u);
  // 5000 Hz is below the limit of 10 kHz, so the failure must arrive as a report like any other.
  std::thread(set_frequency_thread, simulation, 5000, std::nullopt, sender, wake, ops.set_frequency).join();
  auto set = receiver.try_recv();
  ASSERT_TRUE(set);
  const auto* s = std::get_if<RigReport::SetFrequency>(&set->report);
  ASSERT_TRUE(s && !s->result);
  EXPECT_EQ(s->result.error(), "Fréquence attendue entre 10 kHz et 10 GHz");
  // Three threads have run and three reports were taken, so nothing was sent twice.
  EXPECT_EQ(receiver.size(), 0u);
  // A report sent after the receiver has gone is dropped.
  {
    // The local takes over the receiver and destroys it at the closing brace, while the sender
    // lives on.
    auto gone = std::move(receiver);
  }
  // Passing means that the thread returns normally; an exception leaving it would end the whole
  // program.
  std::thread(connect_rig_thread, simulation, sender, wake, ops.connect_and_test).join();
}

}  // namespace
