// The pass recorder: while pass recording is on, every pass of the tracked satellite above the
// threshold is recorded from the receive tap into a WAV file with its pass sheet, and pictures
// decoded during a pass (or while re-decoding a recording) are tied to it.
//
//   auto recorder = passes::new_pass_recorder(tap, data_root);       // start-up
//   passes::update_pass_recording(recorder, tracking, station, listening);  // every frame
//   passes::link_image_to_pass(recorder, tracking, station, picture);  // each picture stored
//   recorder.events → the journal; recorder.redecode_request → a WAV decode
//   passes::shutdown_pass_recording(recorder);                        // exit
//
// Everything here runs on the GUI thread except the writer (pass_writer.hpp). The recorder reads
// both clocks through `clock` and starts its writers through `start_writer`, so tests drive time
// and writers without sleeping.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "core/time.hpp"
#include "profile/station.hpp"
#include "records/entry.hpp"
#include "records/pass_record.hpp"
#include "tracking/pass_sheets.hpp"
#include "tracking/pass_writer.hpp"
#include "tracking/tracking.hpp"

namespace passes {

using MonoClock = std::chrono::steady_clock;
using MonoInstant = MonoClock::time_point;

struct RecorderClock {
  std::function<MonoInstant()> now;
  std::function<core::TimePoint()> now_utc;
};
RecorderClock system_clock();

using WriterStarter = std::function<core::Status(WriterJob)>;

// The recording in progress.
struct ActiveRecording {
  records::PassRecord record;
  core::Receiver<WriterReport> reports;
  MonoInstant started{};
};

// A stopped recording whose writer has not reported yet.
struct FinishingRecording {
  records::PassRecord record;
  core::Receiver<WriterReport> reports;
};

// A recording to decode again: its WAV path and the UTC instant of its first sample.
struct RedecodeRequest {
  std::string path;
  core::TimePoint start{};
};

struct PassRecorder {
  std::filesystem::path folder;
  std::optional<ActiveRecording> current;
  std::vector<FinishingRecording> finishing;  // in the order they were stopped
  std::vector<records::PassRecord> sheets;    // newest first
  std::string status;
  std::vector<std::string> events;  // journal lines, moved out by the frame after every step
  std::optional<records::PassRecord> redecode_pass;
  std::optional<RedecodeRequest> redecode_request;  // taken by the frame
  // The tracked satellite at the last check while it was above the threshold.
  std::optional<records::PassLink> pass_context;
  MonoInstant last_check{};
  std::shared_ptr<PassTap> tap;

  RecorderClock clock = system_clock();
  WriterStarter start_writer = spawn_pass_writer;
};

// The recorder over `tap`, its folder beside `data_root`, its sheets read; the first frame checks at once.
PassRecorder new_pass_recorder(std::shared_ptr<PassTap> tap, const std::filesystem::path& data_root,
                               RecorderClock clock = system_clock(), WriterStarter start_writer = spawn_pass_writer);

// Every frame: finished writers; once a second the visibility check, the pass context, and the
// start, follow-up or end of a recording. `listening`: the receive worker runs on the live input.
void update_pass_recording(PassRecorder& recorder, const tracking::TrackingState& tracking,
                           const station::Station& station, bool listening);
// Ends the recording in progress (if any): the tap is emptied and the writer finishes on its own.
void stop_recording(PassRecorder& recorder);
// Completes a stopped recording with its writer's report: the sheet's audio fields, status, events.
void finish_pass_recording(PassRecorder& recorder, records::PassRecord record, const WriterReport& report);
// At exit: the recording in progress ends now; each finishing writer is awaited up to `wait`.
void shutdown_pass_recording(PassRecorder& recorder, std::chrono::milliseconds wait = std::chrono::seconds(5));

// The link of a moment or an interval: the given pass's satellite (no threshold test), else the
// tracked satellite above the threshold at the start or the end.
std::optional<records::PassLink> pass_context_at(const PassRecorder& recorder, const tracking::TrackingState& tracking,
                                                 const station::Station& station,
                                                 const std::optional<records::PassRecord>& pass,
                                                 std::optional<core::TimePoint> start,
                                                 std::optional<core::TimePoint> end);

// A picture stored in the gallery, as the recorder needs it.
struct PassPicture {
  std::string id;
  std::string mode;
  std::uint64_t lines = 0;
  std::optional<core::TimePoint> start;
  std::optional<core::TimePoint> end;
  bool complete = false;
};

// Ties a picture to the pass re-decoded (within 5 s of its audio) or recorded at its time: the
// pass's sheet gains the picture and is rewritten. The link for the gallery entry, or none.
std::optional<records::PassLink> link_image_to_pass(PassRecorder& recorder, const tracking::TrackingState& tracking,
                                                    const station::Station& station, const PassPicture& picture);

}  // namespace passes
