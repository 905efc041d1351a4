/*
 * Drives a pass recorder through simulated satellite passes and checks its state, status texts,
 * events and the sheets left on disk. The fixture owns both clocks, the station and tracking
 * states and a temporary folder; step() moves the clocks together and runs one recorder update. A
 * started recording leaves a sender in the shared tap, offer() queues audio through it, and a
 * DrivenWriter drains the other end. A writer reports after the recorder has closed its channel,
 * and a later update completes the recording, so the usual order is step, offer, step below the
 * threshold, end the writer, short step.
 */
#include "tracking/passes.hpp"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/process.hpp"
#include "tracking/catalogue.hpp"
#include "tracking/locator_frequency.hpp"
#include "tracking/orbit.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The epoch field 08264.51782528 is day 264 of 2008, 20 September, about 12:25 UTC. Every time
// below is derived from this epoch, so other elements would move the whole scenario.
constexpr const char* kIss =
    "ISS (ZARYA)\n"
    "1 25544U 98067A   08264.51782528 -.00002182  00000-0 -11606-4 0  2927\n"
    "2 25544  51.6416 247.4627 0006703 130.5360 325.0288 15.72125391563537\n";
constexpr const char* kParis = "JN18DU";
// Samples per second, so offer(0, kRate) is exactly one second of audio and expected durations are
// sample counts divided by 8000.
constexpr std::uint32_t kRate = 8000;

// Parsed once and shared by the tests. The parse result is dereferenced unchecked, so kIss must
// stay a valid element set.
const orbit::CatalogueSatellite& iss() {
  static const orbit::CatalogueSatellite s = tracking::parse_catalogue(kIss)->front();
  return s;
}

// The first ISS pass over Paris after the elements' epoch that rises above 20°.
const orbit::PredictedPass& real_pass() {
  // The prediction runs once, on first use; later calls return the same pass, which keeps the AOS
  // and maximum identical across tests.
  static const orbit::PredictedPass pass = [] {
    const auto paris = *tracking::locator_to_lat_lon(kParis);
    // Starting one hour after the epoch keeps the elements fresh, far from the 15 days that
    // VisibilityConditions uses as too old. The 10° minimum matches station.min_elevation in
    // SetUp.
    const auto found = orbit::predict_passes(iss(), iss().elements.epoch + 1h, paris.first, paris.second, 10.0);
    for (const auto& p : *found)
      if (!p.started_above && p.los && p.max_elevation > 20) return p;
    // Fallback when no pass qualifies: the first one found, whatever its height. It needs a
    // non-empty list.
    return found->front();
  }();
  return pass;
}

// A writer started by the recorder, driven by the test: the blocks queued in the tap's channel are
// written when the test pumps it, and its report is sent once the recorder has closed the channel.
struct DrivenWriter {
  // Holds the receiving end of the audio channel and the sending end of the report channel, so it
  // must live as long as the writer is in use.
  passes::WriterJob job;
  std::unique_ptr<passes::PassWriter> writer;
  bool ended = false;

  // Takes what is queued now and returns without waiting, so it can be called while the channel is
  // still open.
  void pump() {
    while (auto chunk = job.chunks.try_recv()) writer->add(*chunk);
  }
  // False while the recorder still holds the channel open.
  bool end() {
    // Queued blocks are written before the channel is examined; audio offered just before a stop
    // still counts in the report.
    pump();
    // Also false on a second call, so a writer sends one report at most and end_writers() may call
    // end() on writers that finished earlier.
    if (ended || !job.chunks.is_disconnected()) return false;
    ended = true;
    (void)job.reports.send(writer->finish(job.keep, job.byte_limit));
    return true;
  }
};

class Recorder : public ::testing::Test {
 public:  // the cases of a table change the fixture
  // Also called again by VisibilityConditions to start afresh. It resets the station, the pass
  // list, the UTC clock and the recorder, but not the monotonic clock, the look angles or the
  // writers already collected.
  void SetUp() override {
    station.locator = kParis;
    station.satellite_id = 25544;
    station.min_elevation = 10.0f;
    station.pass_record = true;
    station.doppler_nominal = 437'800'000;
    station.doppler_auto = true;
    station.input = "Entrée USB";
    tracking.catalogue = {iss()};
    tracking.passes = {real_pass()};
    // One second into the predicted pass. The elevation still comes from see() or see_real(), not
    // from this time.
    clock->utc = real_pass().aos + 1s;
    recorder = make_recorder();
  }
  // The temporary folder is made once, with the fixture, and SetUp does not make it again: after a
  // second SetUp the recorder starts without it.
  void TearDown() override { fs::remove_all(root); }

  // The recorder gets clocks that read the shared Clocks, and a start callback that keeps the job
  // here instead of launching a thread. The clock lambdas hold their own shared pointer; the
  // callback uses the fixture itself.
  passes::PassRecorder make_recorder() {
    auto c = clock;
    return passes::new_pass_recorder(
        tap, root / "data", {[c] { return c->mono; }, [c] { return c->utc; }}, [this](passes::WriterJob job) {
          // Built before the job is moved in the next statement, since it reads the path and time
          // from it.
          auto writer = std::make_unique<passes::PassWriter>(job.wav_path, job.now_utc);
          writers.push_back(std::make_unique<DrivenWriter>(DrivenWriter{std::move(job), std::move(writer)}));
          return core::Status{};
        });
  }

  // The satellite as the tracking state sees it now (none: no current look angles).
  void see(std::optional<double> elevation, double azimuth = 120.0) {
    if (!elevation) {
      tracking.look_angles.reset();
      return;
    }
    // Sets elevation and azimuth alone; the other look angles keep their defaults.
    orbit::LookAngles seen;
    seen.elevation = *elevation;
    seen.azimuth = azimuth;
    tracking.look_angles = seen;
  }
  // The real look angles at the clock's time.
  void see_real() {
    const auto paris = *tracking::locator_to_lat_lon(kParis);
    tracking.look_angles = *orbit::look_angles(iss(), clock->utc, paris.first, paris.second);
  }
  // Both clocks moved on, then one recorder step.
  void step(std::chrono::milliseconds d = 1000ms, bool listening = true) {
    // Both clocks move before the update, so clock->utc after step() is the time the recorder has
    // just used. Expected AOS and LOS values rely on this.
    clock->mono += d;
    clock->utc += d;
    passes::update_pass_recording(recorder, tracking, station, listening);
  }
  // What the receive worker does with one live block while a pass is recorded.
  bool offer(std::uint64_t first, std::size_t length, float value = 0.25f) {
    // The lock covers both the test for a recording and the send, so the sender cannot be
    // withdrawn between the two by code that takes the same mutex.
    std::lock_guard lock(tap->mutex);
    if (!tap->value) return false;
    // Does not wait for room: a full or closed channel gives false. The default value 0.25 is a
    // constant level, so peak and RMS are both 20·log10(0.25) = -12.041 dBFS.
    return tap->value->try_send({std::vector<float>(length, value), first, kRate}) == core::SendStatus::Sent;
  }
  // Every stopped writer reports; the next frame finishes its recording.
  void end_writers() {
    // The result is ignored on purpose: writers still recording are merely pumped. The 10 ms step
    // is too short to trigger a visibility check by itself, but finished reports are collected on
    // such updates too.
    for (auto& w : writers) w->end();
    step(10ms);
  }
  fs::path sheet_path(const records::PassRecord& r) { return recorder.folder / passes::sheet_name(r.wav); }

  // Shared by pointer with the recorder's clock lambdas. Some tests move utc alone, which shifts
  // the date without disturbing the once-per-second timing.
  struct Clocks {
    passes::MonoInstant mono = passes::MonoInstant{} + 1000h;
    core::TimePoint utc{};
  };
  fs::path root = test_support::make_temp_dir("pass-recorder");
  std::shared_ptr<Clocks> clock = std::make_shared<Clocks>();
  // The meeting point of recorder and receive side: its value is set while a recording accepts
  // audio and empty otherwise.
  std::shared_ptr<passes::PassTap> tap = std::make_shared<passes::PassTap>();
  // In order of start and never shortened, so writers[1] belongs to the second recording. The
  // pointers keep each writer in place when the vector grows.
  std::vector<std::unique_ptr<DrivenWriter>> writers;
  station::Station station;
  tracking::TrackingState tracking;
  // Declared last, hence destroyed first, while the objects its callbacks use still exist.
  passes::PassRecorder recorder;
};

// The recordings folder is a sibling of the data folder, not inside it, and it appears with the
// first recording rather than at construction.
TEST_F(Recorder, FolderBesideTheDataFolderAndFirstFrameChecks) {
  EXPECT_EQ(recorder.folder, root / "Passages");
  EXPECT_TRUE(recorder.status.empty());
  see(30.0);
  passes::update_pass_recording(recorder, tracking, station, true);  // no clock move: checks at once
  ASSERT_TRUE(recorder.current);
  EXPECT_TRUE(fs::is_directory(root / "Passages"));
  EXPECT_FALSE(fs::exists(root / "data" / "Passages"));
}

// Seen elevation (12°) and predicted maximum are deliberately different, which shows that each
// sheet field takes its own source.
TEST_F(Recorder, SheetAtAosWithThePassValues) {
  see(12.0, 200.0);
  step();
  ASSERT_TRUE(recorder.current);
  const auto& r = recorder.current->record;
  // Computed after step(), since the name uses the time of the check that started the recording,
  // one second after SetUp's time.
  const auto name = passes::pass_stem(clock->utc, "ISS (ZARYA)", real_pass().max_elevation);
  EXPECT_EQ(r.wav, name + ".wav");
  EXPECT_EQ(r.satellite, "ISS (ZARYA)");
  EXPECT_EQ(r.norad, 25544u);
  EXPECT_EQ(r.orbit, passes::orbit_number(iss().elements, clock->utc));
  EXPECT_EQ(r.aos, passes::sheet_time(clock->utc));
  // Empty until the recording stops, whereas the LOS azimuth is already filled and follows each
  // check.
  EXPECT_EQ(r.los, "");
  EXPECT_EQ(r.predicted_maximum, real_pass().max_elevation);
  EXPECT_EQ(r.maximum, 12.0);
  EXPECT_EQ(r.aos_azimuth, 200.0);
  EXPECT_EQ(r.los_azimuth, 200.0);
  EXPECT_EQ(r.frequency, 437'800'000u);
  EXPECT_TRUE(r.doppler_auto);
  EXPECT_EQ(r.input, "Entrée USB");
  // The sheet is on disk from the start and reads back equal to the record in memory.
  EXPECT_EQ(passes::read_pass_sheet(sheet_path(r)), r);
  ASSERT_EQ(recorder.events.size(), 1u);
  EXPECT_EQ(recorder.events[0], fmt::format("Passage ISS (ZARYA) (orbite {}) : enregistrement audio démarré, "
                                            "élévation max prévue {:.0f}°.",
                                            r.orbit, real_pass().max_elevation));
  ASSERT_EQ(writers.size(), 1u);
  EXPECT_EQ(writers[0]->job.wav_path, recorder.folder / r.wav);
  // The fixture sets neither of these two limits, so they are the defaults.
  EXPECT_EQ(writers[0]->job.keep, 20u);
  EXPECT_EQ(writers[0]->job.byte_limit, 5'000'000'000u);
  EXPECT_TRUE(tap->value);
}

// The predicted maximum is the larger of the running pass's maximum and the current elevation; a
// pass that is over, or has a NaN maximum, leaves the current elevation alone. 62.5 gives el63, so
// halves round up, not to even. The fourth case's LOS equals the time before step(), which is one
// second past when the recorder looks.
TEST_F(Recorder, PredictedMaximumFromTheRunningPass) {
  struct Case {
    const char* name;
    double pass_max;
    std::optional<core::TimePoint> los;
    double now_elevation;
    const char* part;
  } cases[] = {
      {"pass above now", 62.5, clock->utc + 600s, 20.0, "el63"},
      {"now above the pass", 15.0, clock->utc + 600s, 40.0, "el40"},
      {"pass without LOS", 55.0, std::nullopt, 11.0, "el55"},
      {"pass over: the current elevation", 70.0, clock->utc, 33.0, "el33"},
      {"NaN maximum", std::nan(""), clock->utc + 600s, 25.0, "el25"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Harmless in the first case, where nothing is recording. Clearing the finishing list drops
    // recordings whose writers will never be ended here.
    passes::stop_recording(recorder);
    recorder.finishing.clear();
    orbit::PredictedPass pass;
    pass.max_elevation = c.pass_max;
    pass.los = c.los;
    tracking.passes = {pass};
    see(c.now_elevation);
    step();
    ASSERT_TRUE(recorder.current);
    EXPECT_TRUE(recorder.current->record.wav.ends_with(std::string("_") + c.part + ".wav"))
        << recorder.current->record.wav;
    // Only UTC goes back. The monotonic clock keeps its second, so the next case's check is due.
    clock->utc -= 1s;  // the same instant for every case
  }
}

// A pass with the receiver stopped still opens a recording and a sheet, so that listening can
// begin midway. If no sample came by LOS, the sheet is removed and the status says why.
TEST_F(Recorder, ReceiverStoppedSheetRemovedAtLos) {
  see(15.0);
  step(1000ms, false);
  ASSERT_TRUE(recorder.current);
  // A copy, because recorder.current is emptied at LOS and the file names are needed afterwards.
  const auto record = recorder.current->record;
  EXPECT_TRUE(fs::exists(sheet_path(record)));
  step(1000ms, false);
  EXPECT_EQ(recorder.status,
            "Écoute RX arrêtée : le passage n’est enregistré que pendant l’écoute (Atelier SSTV › Démarrer l’écoute).");
  see(5.0);
  step(1000ms, false);
  EXPECT_FALSE(recorder.current);
  // The tap is emptied at the stop, before the writer reports, so later audio is refused.
  EXPECT_FALSE(tap->value);
  ASSERT_EQ(recorder.finishing.size(), 1u);
  end_writers();
  EXPECT_TRUE(recorder.finishing.empty());
  EXPECT_FALSE(fs::exists(sheet_path(record)));
  EXPECT_FALSE(fs::exists(recorder.folder / record.wav));
  EXPECT_EQ(recorder.status, "Passage ISS (ZARYA) non enregistré : l’écoute RX n’était pas lancée.");
  EXPECT_EQ(recorder.events.back(), recorder.status);
  EXPECT_TRUE(recorder.sheets.empty());
}

// The sheet separates the pass start from the audio start. With AOS at T, twenty steps bring the
// first block at T+20 s; it holds one second of audio, so the audio starts at T+19 s.
TEST_F(Recorder, ReceiverStartedMidPassAudioFromTheFirstBlock) {
  see(15.0);
  step(1000ms, false);
  const std::string aos = recorder.current->record.aos;
  for (int i = 0; i < 20; ++i) step(1000ms, false);
  // The receiver starts: the first block of one second arrives now.
  const core::TimePoint arrival = clock->utc;
  ASSERT_TRUE(offer(0, kRate));
  writers[0]->pump();
  // Its first sample index follows on from the previous block, so no silence is filled in,
  // although the clock has not moved.
  ASSERT_TRUE(offer(kRate, kRate));
  writers[0]->pump();
  step(1000ms, true);
  // Counted from AOS, not from the first audio: 20 + 1 steps give 21 s, and 64 more give 85 s, or
  // 1 min 25 s.
  EXPECT_EQ(recorder.status, fmt::format("Enregistrement en cours : {} · 0 min 21 s", recorder.current->record.wav));
  for (int i = 0; i < 64; ++i) step();
  EXPECT_EQ(recorder.status, fmt::format("Enregistrement en cours : {} · 1 min 25 s", recorder.current->record.wav));
  // Below 10°, so this check ends the pass and its azimuth of 310° is not kept.
  see(2.0, 310.0);
  step();
  end_writers();
  ASSERT_EQ(recorder.sheets.size(), 1u);
  const auto& sheet = recorder.sheets[0];
  EXPECT_EQ(sheet.aos, aos);
  EXPECT_EQ(sheet.audio_start, passes::sheet_time(arrival - 1s));
  EXPECT_NE(sheet.audio_start, sheet.aos);
  EXPECT_EQ(sheet.sample_rate, kRate);
  EXPECT_EQ(sheet.duration_s, 2.0);
  EXPECT_EQ(sheet.silence_filled_s, 0.0);
  EXPECT_NEAR(sheet.peak_dbfs, -12.041, 1e-3);
  EXPECT_NEAR(sheet.rms_dbfs, -12.041, 1e-3);
  EXPECT_EQ(sheet.los_azimuth, 120.0);  // the last check above the threshold
  EXPECT_EQ(recorder.status, fmt::format("Passage enregistré : {} (2 s, 0 image(s)).", sheet.wav));
  EXPECT_EQ(recorder.events.back(), "Passage ISS (ZARYA) terminé : 2 s enregistrées, élévation max 15°, 0 image(s).");
  EXPECT_EQ(passes::read_pass_sheet(recorder.folder / passes::sheet_name(sheet.wav)), sheet);
}

// The maximum and its azimuth stay at the highest check (48° at 150°), while the LOS azimuth moves
// on to the last check with a visible satellite (200°).
TEST_F(Recorder, HighestElevationAndLosAzimuthFollowTheChecks) {
  see(11.0, 100.0);
  step();
  see(48.0, 150.0);
  step();
  see(30.0, 200.0);
  step();
  see(std::nullopt);  // no look angles: neither the maximum nor the LOS azimuth move; the pass ends
  step();
  ASSERT_EQ(recorder.finishing.size(), 1u);
  const auto& r = recorder.finishing[0].record;
  EXPECT_EQ(r.maximum, 48.0);
  EXPECT_EQ(r.maximum_azimuth, 150.0);
  EXPECT_EQ(r.los_azimuth, 200.0);
  // The LOS time is that of the check that ended the pass, not of the last one above the
  // threshold.
  EXPECT_EQ(r.los, passes::sheet_time(clock->utc));
}

// Each row breaks one condition of an otherwise recordable pass. The age of the elements is
// limited in both directions, before and after their epoch.
TEST_F(Recorder, VisibilityConditions) {
  struct Case {
    const char* name;
    std::function<void(Recorder&)> change;
  } cases[] = {
      {"no locator", [](Recorder& t) { t.station.locator = "??"; }},
      {"another satellite", [](Recorder& t) { t.station.satellite_id = 43017; }},
      {"elements 15 days old", [](Recorder& t) { t.clock->utc = iss().elements.epoch + std::chrono::hours(24 * 15); }},
      {"elements 15 days ahead",
       [](Recorder& t) { t.clock->utc = iss().elements.epoch - std::chrono::hours(24 * 15); }},
      {"no look angles", [](Recorder& t) { t.see(std::nullopt); }},
      {"below the threshold", [](Recorder& t) { t.see(9.99); }},
      {"NaN elevation", [](Recorder& t) { t.see(std::nan("")); }},
      {"recording off", [](Recorder& t) { t.station.pass_record = false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Undoes the previous row's change and gives a new recorder, whose first check is due at once.
    TearDown();
    SetUp();
    see(10.0);  // exactly at the threshold counts
    // Applied after see(), since some rows replace the look angles just set.
    c.change(*this);
    step();
    EXPECT_FALSE(recorder.current);
    EXPECT_TRUE(recorder.events.empty());
  }
  // The counter-check: the same start without a change does record, so each refusal above comes
  // from its own row.
  TearDown();
  SetUp();
  see(10.0);
  step();
  EXPECT_TRUE(recorder.current);
}

// After the check that starts the recording, a low elevation goes unnoticed at 999 ms and ends it
// at 999 + 1 = 1000 ms.
TEST_F(Recorder, ChecksOncePerSecond) {
  see(30.0);
  step(1000ms);
  ASSERT_TRUE(recorder.current);
  see(1.0);
  step(999ms);
  EXPECT_TRUE(recorder.current);
  step(1ms);
  EXPECT_FALSE(recorder.current);
}

// Switching off mid-pass stops the recording as LOS would, with the current time as LOS. Switching
// on again opens a new one, whose name differs because it carries the later start time.
TEST_F(Recorder, RecordingSwitchedOffAndOnAgainDuringAPass) {
  see(30.0);
  step();
  const std::string first = recorder.current->record.wav;
  station.pass_record = false;
  step(10s);
  EXPECT_FALSE(recorder.current);
  ASSERT_EQ(recorder.finishing.size(), 1u);
  EXPECT_EQ(recorder.finishing[0].record.los, passes::sheet_time(clock->utc));
  station.pass_record = true;
  step(10s);
  ASSERT_TRUE(recorder.current);
  EXPECT_NE(recorder.current->record.wav, first);
  EXPECT_EQ(writers.size(), 2u);
  // The first recording finishes beside the second.
  ASSERT_TRUE(offer(0, kRate));
  // Only the first writer reports. The second still has an open channel: its end() writes the
  // block and returns false.
  end_writers();
  EXPECT_TRUE(recorder.finishing.empty());
  EXPECT_TRUE(recorder.current);
}

// Reports arriving in reverse order must each reach their own recording. Different lengths, 1 s
// and 3 s, make a mix-up visible.
TEST_F(Recorder, TwoPassesInQuickSuccessionEachWithItsOwnReport) {
  see(30.0);
  step();
  ASSERT_TRUE(offer(0, kRate));
  writers[0]->pump();
  see(5.0);
  step();
  // at() throws if the first pass has not moved to the finishing list, instead of reading past its
  // end.
  const std::string first = recorder.finishing.at(0).record.wav;
  see(25.0);
  step(60s);  // the next pass rises while the first writer has not reported
  ASSERT_TRUE(recorder.current);
  ASSERT_TRUE(offer(0, 3 * kRate));
  writers[1]->pump();
  see(5.0);
  step();
  ASSERT_EQ(recorder.finishing.size(), 2u);
  // The second writer reports first.
  writers[1]->end();
  step(10ms);
  ASSERT_EQ(recorder.finishing.size(), 1u);
  EXPECT_EQ(recorder.finishing[0].record.wav, first);
  writers[0]->end();
  step(10ms);
  EXPECT_TRUE(recorder.finishing.empty());
  ASSERT_EQ(recorder.sheets.size(), 2u);
  // Newest pass first, whatever the order of the reports: the second recording is at index 0
  // although the first one finished last.
  EXPECT_EQ(recorder.sheets[0].duration_s, 3.0);
  EXPECT_EQ(recorder.sheets[1].wav, first);
  EXPECT_EQ(recorder.sheets[1].duration_s, 1.0);
}

// With one recording kept, finishing the second pass purges one. The blocks are not pumped here,
// since end() writes what is queued.
TEST_F(Recorder, WriterErrorsAndPurgeInTheStatus) {
  station.pass_keep = 1;
  see(30.0);
  step();
  ASSERT_TRUE(offer(0, kRate));
  see(5.0);
  step();
  see(30.0);
  step(60s);
  ASSERT_TRUE(offer(0, kRate));
  see(5.0);
  step();
  writers[0]->end();
  step(10ms);
  writers[1]->end();
  step(10ms);
  EXPECT_EQ(recorder.events.back(), "Purge des passages : 1 ancien(s) enregistrement(s) supprimé(s).");
  ASSERT_EQ(recorder.sheets.size(), 1u);

  // A report with an error replaces the status; without a sample the files go, with the error said.
  records::PassRecord r = recorder.sheets[0];
  // Hand-made reports go straight to the finishing function, bypassing the writer, to reach errors
  // that are hard to provoke on disk.
  passes::WriterReport report;
  report.samples = kRate;
  report.sample_rate = kRate;
  report.error = "purge : accès refusé";
  passes::finish_pass_recording(recorder, r, report);
  EXPECT_EQ(recorder.status, "Enregistrement du passage : purge : accès refusé");
  // Zero samples removes the files as for a silent receiver, but the error text wins over the
  // message about listening not being started.
  report.samples = 0;
  report.error = "création de « x.wav » impossible (disque plein)";
  passes::finish_pass_recording(recorder, r, report);
  EXPECT_EQ(recorder.status, "Enregistrement du passage : création de « x.wav » impossible (disque plein)");
  EXPECT_FALSE(fs::exists(recorder.folder / passes::sheet_name(r.wav)));
}

// Two failures, the folder and then the writer, leave no current recording and do not block later
// checks: each step() of one second tries again.
TEST_F(Recorder, StartFailuresRetriedAtTheNextCheck) {
  // The folder's place is taken by a file.
  {
    std::ofstream(root / "Passages") << "x";
  }
  see(30.0);
  step();
  EXPECT_FALSE(recorder.current);
  // Compared by its beginning only, as the rest depends on the platform's error text.
  EXPECT_TRUE(recorder.status.starts_with("Enregistrement du passage impossible : ")) << recorder.status;
  fs::remove(root / "Passages");
  recorder.start_writer = [](passes::WriterJob) -> core::Status { return core::fail("Tâche impossible à lancer : x"); };
  step();
  EXPECT_FALSE(recorder.current);
  // A failed start is rolled back: no sender stays in the tap and no sheet in the folder, which by
  // now exists.
  EXPECT_FALSE(tap->value);
  EXPECT_EQ(recorder.status, "Enregistrement du passage impossible : Tâche impossible à lancer : x");
  EXPECT_TRUE(fs::is_empty(root / "Passages"));
  recorder.start_writer = passes::spawn_pass_writer;
  step();
  EXPECT_TRUE(recorder.current);
  // Lets the real writer end before TearDown deletes the folder it writes to.
  passes::shutdown_pass_recording(recorder);
}

// Shutdown stops the current recording, waits for the thread's report and writes the final sheet.
// 8000 + 4000 samples at 8000 per second give 1.5 s.
TEST_F(Recorder, ExitDuringAPassCompletesTheSheet) {
  recorder.start_writer = passes::spawn_pass_writer;  // a real writer thread
  see(30.0);
  step();
  ASSERT_TRUE(offer(0, kRate));
  ASSERT_TRUE(offer(kRate, kRate / 2));
  step();
  const std::string wav = recorder.current->record.wav;
  const auto exit_time = clock->utc;
  // Real time, as the fixture's clocks stand still during the wait.
  const auto before = std::chrono::steady_clock::now();
  passes::shutdown_pass_recording(recorder);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_FALSE(recorder.current);
  EXPECT_TRUE(recorder.finishing.empty());
  const auto sheet = passes::read_pass_sheet(recorder.folder / passes::sheet_name(wav));
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->los, passes::sheet_time(exit_time));
  EXPECT_EQ(sheet->sample_rate, kRate);
  EXPECT_EQ(sheet->duration_s, 1.5);
  EXPECT_FALSE(sheet->audio_start.empty());
}

// When the wait runs out, the recording is dropped from the finishing list and the sheet stays as
// it was at the start: the LOS reaches the disk only with a report.
TEST_F(Recorder, ExitWithAWriterThatNeverReports) {
  see(30.0);
  step();
  const std::string wav = recorder.current->record.wav;
  passes::shutdown_pass_recording(recorder, 50ms);  // the driven writer is never ended
  EXPECT_TRUE(recorder.finishing.empty());
  const auto sheet = passes::read_pass_sheet(recorder.folder / passes::sheet_name(wav));
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(sheet->los.empty());  // as last written
}

// At exit each finishing writer has the whole wait of its own: a second writer that reports after
// the first wait has run out, but within its own, still completes its sheet.
TEST_F(Recorder, ExitWaitsForEachFinishingWriterInTurn) {
  see(30.0);
  step();
  ASSERT_TRUE(offer(0, kRate));
  see(5.0);
  step();  // the first pass ends; its writer has not reported
  see(30.0);
  step(60s);
  ASSERT_TRUE(offer(0, 2 * kRate));
  // Checked before the thread exists: an ASSERT that returned between its creation and join()
  // would destroy a joinable thread and end the program.
  ASSERT_EQ(writers.size(), 2u);
  const std::string first = recorder.finishing.at(0).record.wav;
  const std::string second = recorder.current->record.wav;

  // The reports come at 900 ms and 1950 ms. The first wait ends with its report, so the second
  // runs from about 900 to 2400 ms and includes 1950; one deadline of 1500 ms shared by both would
  // miss it.
  constexpr auto kWait = 1500ms;
  const auto begin = std::chrono::steady_clock::now();
  std::thread reporter([&] {
    std::this_thread::sleep_until(begin + kWait * 6 / 10);
    writers[0]->end();
    std::this_thread::sleep_until(begin + kWait * 13 / 10);  // past one wait, inside the second
    // Works only if shutdown has closed the second channel by now; otherwise end() returns false
    // and no report is sent.
    writers[1]->end();
  });
  passes::shutdown_pass_recording(recorder, kWait);
  // Joined before the sheets are read, and before the locals used by the thread go out of scope.
  reporter.join();
  EXPECT_TRUE(recorder.finishing.empty());
  const auto sheet_one = passes::read_pass_sheet(recorder.folder / passes::sheet_name(first));
  const auto sheet_two = passes::read_pass_sheet(recorder.folder / passes::sheet_name(second));
  ASSERT_TRUE(sheet_one);
  ASSERT_TRUE(sheet_two);
  EXPECT_EQ(sheet_one->duration_s, 1.0);
  EXPECT_EQ(sheet_two->duration_s, 2.0);
  EXPECT_FALSE(sheet_two->los.empty());
}

// The context follows the visibility checks and disappears with the first one below the threshold.
TEST_F(Recorder, PassContextWhileAboveTheThreshold) {
  clock->utc = real_pass().aos + 60s;
  see_real();
  // Even a zero step checks, being the recorder's first update. Time does not move, so the
  // elevations can be compared exactly with the look angles.
  step(0ms);
  ASSERT_TRUE(recorder.pass_context);
  EXPECT_EQ(recorder.pass_context->satellite, "ISS (ZARYA)");
  EXPECT_EQ(recorder.pass_context->norad, 25544u);
  EXPECT_EQ(recorder.pass_context->elevation_start, tracking.look_angles->elevation);
  EXPECT_EQ(recorder.pass_context->elevation_end, tracking.look_angles->elevation);
  // Computed before the recording starts in the same check: no recording named yet.
  EXPECT_EQ(recorder.pass_context->recording, "");
  step();
  EXPECT_EQ(recorder.pass_context->recording, passes::wav_stem(recorder.current->record.wav));
  see(2.0);
  step();
  EXPECT_FALSE(recorder.pass_context);
}

// A linked picture is added in three places that must agree: the sheet on disk, the current record
// and the sheet list.
TEST_F(Recorder, PictureDuringTheRecordingJoinsTheSheet) {
  clock->utc = real_pass().aos;
  see_real();
  step(1000ms);
  ASSERT_TRUE(recorder.current);
  const std::string stem = passes::wav_stem(recorder.current->record.wav);
  // The recording's start, one second after the predicted AOS. The picture begins 6 s earlier and
  // is linked all the same.
  const core::TimePoint aos = clock->utc;
  passes::PassPicture picture{"20250307-184235", "Robot 36", 240, aos - 6s, aos + 30s, true};
  const auto link = passes::link_image_to_pass(recorder, tracking, station, picture);
  ASSERT_TRUE(link);
  EXPECT_EQ(link->recording, stem);
  EXPECT_EQ(link->satellite, "ISS (ZARYA)");
  // Orbit and elevations are computed for the picture's own start and end, not for the clock's
  // time.
  EXPECT_EQ(link->orbit, passes::orbit_number(iss().elements, aos - 6s));
  const auto paris = *tracking::locator_to_lat_lon(kParis);
  EXPECT_EQ(link->elevation_start, orbit::look_angles(iss(), aos - 6s, paris.first, paris.second)->elevation);
  EXPECT_EQ(link->elevation_end, orbit::look_angles(iss(), aos + 30s, paris.first, paris.second)->elevation);

  const auto sheet = passes::read_pass_sheet(recorder.folder / (stem + ".json"));
  ASSERT_TRUE(sheet);
  ASSERT_EQ(sheet->images.size(), 1u);
  const auto& image = sheet->images[0];
  EXPECT_EQ(image.id, "20250307-184235");
  EXPECT_EQ(image.mode, "Robot 36");
  EXPECT_EQ(image.lines, 240u);
  EXPECT_TRUE(image.complete);
  // The picture is dated by its end, 30 s after the recording started.
  EXPECT_EQ(image.time, passes::sheet_time(aos + 30s));
  EXPECT_EQ(image.elevation_start, link->elevation_start);
  EXPECT_FALSE(image.redecoded);
  EXPECT_EQ(recorder.current->record.images.size(), 1u);
  ASSERT_EQ(recorder.sheets.size(), 1u);
  EXPECT_EQ(recorder.sheets[0].images.size(), 1u);

  // Outside every pass: no link, no sheet changed.
  picture.start = picture.end = aos - 2h;
  EXPECT_FALSE(passes::link_image_to_pass(recorder, tracking, station, picture));
  // No time at all: no link either.
  picture.start = picture.end = std::nullopt;
  EXPECT_FALSE(passes::link_image_to_pass(recorder, tracking, station, picture));
  EXPECT_EQ(passes::read_pass_sheet(recorder.folder / (stem + ".json"))->images.size(), 1u);
}

// The chosen recorded pass takes precedence over the tracked satellite. A picture is tied when its
// end lies from 5 s before the audio to 5 s after it, limits included: -5 s to 305 s for 300 s of
// audio.
TEST_F(Recorder, RedecodedPicturesTiedWithinFiveSeconds) {
  // A recorded pass chosen for re-decoding, long after it (the tracked satellite is elsewhere).
  // Sheets keep whole seconds.
  const core::TimePoint audio_start = std::chrono::floor<std::chrono::seconds>(real_pass().aos) + 2s;
  records::PassRecord pass;
  pass.satellite = "ISS (ZARYA)";
  pass.norad = 25544;
  pass.wav = passes::pass_stem(real_pass().aos, "ISS (ZARYA)", 40) + ".wav";
  pass.audio_start = passes::sheet_time(audio_start);
  pass.duration_s = 300.0004;  // whole milliseconds: 300.000 s
  // No update has run in this test, so the recorder has not created the folder yet.
  fs::create_directories(recorder.folder);
  ASSERT_TRUE(passes::write_pass_sheet(recorder.folder, pass));
  recorder.redecode_pass = pass;
  station.satellite_id = 43017;  // whatever is tracked now does not matter
  clock->utc += 30 * 24h;

  struct Case {
    const char* name;
    std::chrono::seconds after_start;
    bool tied;
  } cases[] = {
      {"5 s before the audio", -5s, true}, {"6 s before", -6s, false}, {"inside", 100s, true},
      {"4 s after the end", 304s, true},   {"5 s after", 305s, true},  {"6 s after the end", 306s, false},
  };
  std::size_t tied = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const core::TimePoint time = audio_start + c.after_start;
    const auto link =
        passes::link_image_to_pass(recorder, tracking, station, {c.name, "Robot 36", 240, time - 36s, time, true});
    // The picture's end decides, not its start: at 306 s the picture began at 270 s, inside the
    // audio, yet is not tied.
    if (!c.tied) {
      EXPECT_FALSE(link);  // the tracked satellite (none in the catalogue) gives no context either
      continue;
    }
    ++tied;
    ASSERT_TRUE(link);
    EXPECT_EQ(link->recording, passes::wav_stem(pass.wav));
    EXPECT_EQ(link->norad, 25544u);
    const auto sheet = passes::read_pass_sheet(recorder.folder / passes::sheet_name(pass.wav));
    // Each tied picture is appended to the same sheet, so the count grows from 1 to 4 over the
    // table.
    ASSERT_EQ(sheet->images.size(), tied);
    EXPECT_TRUE(sheet->images.back().redecoded);
    EXPECT_EQ(sheet->images.back().id, c.name);
  }
  EXPECT_EQ(recorder.redecode_pass->images.size(), tied);

  // A duration that cannot be added to the start ties nothing and stops nothing.
  recorder.redecode_pass->duration_s = 1e300;
  // This picture lies exactly at the audio start and would be tied with a usable duration; 1e300 s
  // exceeds what a time point can hold.
  EXPECT_FALSE(
      passes::link_image_to_pass(recorder, tracking, station, {"x", "Robot 36", 1, audio_start, audio_start, true}));
}

}  // namespace
