// The PortAudio layer when JACK does not answer, at exit, and its quiet start, in a child program
// (tests/platform/probe) that stands in for libjack's jack_client_open.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/audio_portaudio.hpp"
#include "support/process.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Outcome {
  std::optional<int> status;       // nothing: still running after the time-out (then killed)
  std::vector<std::string> lines;  // stdout and stderr together
};

Outcome run_probe(const std::vector<std::string>& args) {
  const fs::path dir = test_support::make_temp_dir("quelmar-audio-probe");
  const fs::path log = dir / "sortie.txt";
  std::vector<std::string> argv{QUELMAR_AUDIO_PROBE};
  argv.insert(argv.end(), args.begin(), args.end());
  Outcome outcome;
  {
    auto child = test_support::spawn(argv, {}, log.string());
    outcome.status = child.wait_for(30s);
  }
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) outcome.lines.push_back(line);
  std::error_code ec;
  fs::remove_all(dir, ec);
  return outcome;
}

std::string joined(const std::vector<std::string>& lines) {
  std::ostringstream out;
  for (const auto& line : lines) out << line << '\n';
  return out.str();
}

TEST(AudioJack, ALibraryThatNeverAnswersFailsTheHostInTimeWithTheFrenchText) {
  const auto probe = run_probe({"hang", "500"});
  ASSERT_TRUE(probe.status) << "the probe still waits:\n" << joined(probe.lines);
  EXPECT_EQ(*probe.status, 0) << joined(probe.lines);
  const std::string error = "erreur : " + std::string(audio::kPortAudioNoAnswer);
  // The second host fails at once: it does not call into the library again.
  EXPECT_EQ(std::count(probe.lines.begin(), probe.lines.end(), error), 2) << joined(probe.lines);
  EXPECT_EQ(std::count(probe.lines.begin(), probe.lines.end(), "jack : entrée"), 1) << joined(probe.lines);
  EXPECT_EQ(probe.lines.back(), "fin de main");
}

TEST(AudioJack, ExitWaitsForAnInitialisationUnderWay) {
  // main returns while a worker is inside jack_client_open; the process ends only once it is out.
  const auto probe = run_probe({"exit", "300"});
  ASSERT_TRUE(probe.status) << joined(probe.lines);
  EXPECT_EQ(*probe.status, 0) << joined(probe.lines);
  const auto end_of_main = std::find(probe.lines.begin(), probe.lines.end(), "fin de main");
  ASSERT_NE(end_of_main, probe.lines.end()) << joined(probe.lines);
  EXPECT_NE(std::find(end_of_main, probe.lines.end(), "jack : sortie"), probe.lines.end()) << joined(probe.lines);
  EXPECT_EQ(std::count(probe.lines.begin(), probe.lines.end(), "jack : entrée"),
            std::count(probe.lines.begin(), probe.lines.end(), "jack : sortie"))
      << joined(probe.lines);
}

TEST(AudioJack, StartingTheLayerPrintsNoLibraryChatter) {
  const auto probe = run_probe({"list"});
  ASSERT_TRUE(probe.status) << joined(probe.lines);
  EXPECT_EQ(*probe.status, 0) << joined(probe.lines);
  // One line from the probe, and nothing from ALSA ("ALSA lib pcm.c:…") or JACK ("Cannot connect
  // to server socket …", "jack server is not running …").
  ASSERT_EQ(probe.lines.size(), 2u) << joined(probe.lines);
  EXPECT_TRUE(probe.lines[0].starts_with("périphériques : ") || probe.lines[0].starts_with("erreur : PortAudio"))
      << joined(probe.lines);
  EXPECT_EQ(probe.lines[1], "fin de main");
}

}  // namespace
