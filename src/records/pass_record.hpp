// Pass sheet `PassRecord` of a recorded satellite pass and its pictures, `PassImage`.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "records/record_json.hpp"

namespace records {

struct PassImage {
  std::string id;
  std::string mode;
  bool complete = false;
  std::uint64_t lines = 0;
  std::string time;
  double elevation_start = 0.0;
  double elevation_end = 0.0;
  bool redecoded = false;
  bool operator==(const PassImage&) const = default;
};

struct PassRecord {
  std::string satellite;
  std::uint64_t norad = 0;
  std::uint64_t orbit = 0;
  std::string aos;
  std::string los;
  double predicted_maximum = 0.0;
  double maximum = 0.0;
  double aos_azimuth = 0.0;
  double maximum_azimuth = 0.0;
  double los_azimuth = 0.0;
  std::uint64_t frequency = 0;
  bool doppler_auto = false;
  std::string input;
  std::string wav;
  std::string audio_start;
  std::uint32_t sample_rate = 0;
  double duration_s = 0.0;
  double silence_filled_s = 0.0;
  float peak_dbfs = 0.0f;
  float rms_dbfs = 0.0f;
  std::vector<PassImage> images;
  bool operator==(const PassRecord&) const = default;
};

// Level floor of the sheet's dBFS values; a level that is not finite is written as this floor.
inline constexpr float kLevelFloorDbfs = -120.0f;

// One element of "images" (eight keys). Non-finite elevations are written as 0.0.
void write_pass_image_json(const PassImage& image, Writer& w);
// The sheet (21 keys). Non-finite elevations, azimuths and durations are written as 0.0 and
// non-finite levels as -120.0, so the sheet always reads back.
void write_pass_record(const PassRecord& record, Writer& w);
std::string write_pass_record_json(const PassRecord& record);  // pretty text

core::Result<PassRecord> read_pass_record_map(Reader& r);
core::Result<PassRecord> read_pass_record_map(std::string_view text);
core::Result<std::vector<PassImage>> read_pass_image_list(Reader& r);
core::Result<PassImage> read_pass_image_map(Reader& r);

}  // namespace records
