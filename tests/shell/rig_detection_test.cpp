// The device detection on its own thread over the real layers: a private PulseAudio server reached
// through PortAudio, and a default audio host that cannot list its devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "platform/audio.hpp"
#include "platform/audio_fake.hpp"
#include "platform/audio_portaudio.hpp"
#include "platform/serial.hpp"
#include "radio/rig_poll.hpp"
#include "radio/rig_workers.hpp"
#include "shell/radio_steps.hpp"
#include "shell/station_app.hpp"
#include "support/pulse.hpp"

using namespace ui;

using namespace quelmar;
using namespace std::chrono_literals;

namespace {

// The detection's journal line for these counts.
std::string detection_line(std::size_t inputs, std::size_t outputs, std::size_t ports) {
  return fmt::format("Détection : {}, {}, {}", rig_poll::counted(inputs, rig_poll::kInputs),
                     rig_poll::counted(outputs, rig_poll::kOutputs), rig_poll::counted(ports, rig_poll::kSerialPorts));
}

// Starts the detection on the application's real operations and handles its report.
void detect(StationApp& app) {
  RepaintHandle repaint;
  main::start_device_detection(app, repaint);
  // The flag is already up when the start returns; otherwise the loop below would end at once
  // without having handled a report.
  ASSERT_TRUE(app.rig.detected_devices.in_progress);
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (app.rig.detected_devices.in_progress && std::chrono::steady_clock::now() < end) {
    // The worker's report takes effect only when it is collected here, on the test's thread, which
    // is also what lowers the flag.
    main::take_rig_reports(app, repaint);
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_FALSE(app.rig.detected_devices.in_progress);
  // The end of a detection must ask for a repaint, so that an idle window shows the new lists.
  EXPECT_TRUE(repaint.deadline());
}

TEST(DeviceDetection, ListsOfAPulseServerAreTheAudioLayers) {
  test_support::PulseServer pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  // Must precede the detection, whose device listing has to find this server rather than the
  // machine's own.
  pulse.export_client_env();
  StationApp app;
  detect(app);
  const auto& lists = app.rig.detected_devices.lists;
  EXPECT_EQ(lists.inputs, audio::input_device_names());
  EXPECT_EQ(lists.outputs, audio::output_device_names());
  // Without these two checks, a pair of empty lists would satisfy the comparisons above.
  EXPECT_FALSE(lists.inputs.empty());
  EXPECT_FALSE(lists.outputs.empty());
  EXPECT_EQ(lists.serial_ports, serial::list_ports().value());
  EXPECT_TRUE(lists.errors.empty());
  // Compares the whole journal, so any extra line, such as an error, fails the test.
  EXPECT_EQ(app.journal.lines(), std::vector<std::string>{detection_line(lists.inputs.size(), lists.outputs.size(),
                                                                         lists.serial_ports.size())});
}

TEST(DeviceDetection, FailingHostErrorsFollowTheCountsInOrder) {
  auto host = std::make_shared<audio::fake::FakeHost>();
  // The device is there but cannot be listed, which is why the expected counts are still zero.
  host->add(audio::fake::input_device("Micro"));
  host->fail_listing("PortAudio : hôte indisponible");
  audio::install_default_host(host);
  StationApp app;
  detect(app);
  // The default host is shared by the whole process and must be put back for the tests that
  // follow. This line runs even when detect() fails, because an ASSERT there leaves only detect().
  audio::install_default_host(nullptr);
  const auto ports = serial::list_ports().value();
  // The counts come first, then the errors. An ordinary failure is written twice, unlike the
  // no-answer text in the next test.
  EXPECT_EQ(app.journal.lines(),
            (std::vector<std::string>{detection_line(0, 0, ports.size()), "PortAudio : hôte indisponible",
                                      "PortAudio : hôte indisponible"}));
}

// PortAudio's initialisation gave up (JACK does not answer): the detection ends and says so once.
TEST(DeviceDetection, ASoundLayerThatDoesNotAnswerEndsTheDetectionWithOneLine) {
  auto host = std::make_shared<audio::fake::FakeHost>();
  // The detection recognises this case by its text: the host fails in the same way as above, yet
  // the journal gets one line instead of two.
  host->fail_listing(std::string(audio::kPortAudioNoAnswer));
  audio::install_default_host(host);
  StationApp app;
  detect(app);
  audio::install_default_host(nullptr);
  const auto ports = serial::list_ports().value();
  EXPECT_EQ(app.journal.lines(),
            (std::vector<std::string>{detection_line(0, 0, ports.size()), std::string(audio::kPortAudioNoAnswer)}));
}

// A card plugged in after start-up: each detection makes PortAudio list its devices anew, except
// while one of its streams is open, when the list stays and the journal says why.
TEST(DeviceDetection, ARefreshFindsADeviceAddedSinceUnlessAStreamIsOpen) {
  test_support::PulseServer pulse;
  ASSERT_TRUE(pulse.ok()) << pulse.error();
  pulse.export_client_env();
  const std::string config = pulse.folder() + "/config";
  std::filesystem::create_directories(config + "/alsa");
  const std::string asoundrc = config + "/alsa/asoundrc";
  std::ofstream(asoundrc) << "pcm.quelmar_first { type pulse device \"quelmar_rx.monitor\" }\n";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  const auto listed = [](const std::vector<std::string>& names, const char* name) {
    return std::find(names.begin(), names.end(), name) != names.end();
  };
  StationApp app;
  detect(app);
  ASSERT_TRUE(listed(app.rig.detected_devices.lists.inputs, "quelmar_first"));
  ASSERT_FALSE(listed(app.rig.detected_devices.lists.inputs, "quelmar_later"));
  // Opened for appending, so the first device stays defined while the second is added.
  std::ofstream(asoundrc, std::ios::app) << "pcm.quelmar_later { type pulse device \"quelmar_rx.monitor\" }\n";

  auto [chunks, chunks_rx] = core::make_channel<audio::AudioChunk>(16);
  auto [errors, errors_rx] = core::make_channel<std::string>();
  // An open stream blocks the renewal of the list, since PortAudio must be terminated and
  // initialised again to see new devices, and that would close the stream.
  auto capture = audio::open_capture_stream("quelmar_first", chunks, errors);
  ASSERT_TRUE(capture) << capture.error();
  detect(app);
  EXPECT_FALSE(listed(app.rig.detected_devices.lists.inputs, "quelmar_later"));
  // The reason is reported like an error although the detection succeeds with the earlier list.
  EXPECT_EQ(app.rig.detected_devices.lists.errors, std::vector<std::string>{std::string(rig_workers::kAudioListKept)});
  EXPECT_EQ(app.journal.lines().back(), rig_workers::kAudioListKept);

  // Releases the stream held inside the result, after which the next detection may renew the list
  // and find both devices.
  capture->reset();
  detect(app);
  EXPECT_TRUE(listed(app.rig.detected_devices.lists.inputs, "quelmar_later"));
  EXPECT_TRUE(listed(app.rig.detected_devices.lists.inputs, "quelmar_first"));
  EXPECT_TRUE(app.rig.detected_devices.lists.errors.empty());
}

}  // namespace
