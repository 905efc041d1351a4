/*
 * Reads and writes the record of a satellite pass, with the list of its images, as JSON. Two
 * tables describe the keys, and each serves both reading and writing; the record's table calls the
 * image functions for every element of its list. Reads start from default-constructed records. The
 * two audio levels have a rule of their own because they can be infinite.
 */
#include "records/pass_record.hpp"

namespace records {

namespace {

using K = KeyClass;

constexpr std::array<FieldRule<PassImage>, 8> kImageFields{{
    field<&PassImage::id>("id", K::Defaulted),
    field<&PassImage::mode>("mode", K::Defaulted),
    field<&PassImage::complete>("complete", K::Defaulted),
    field<&PassImage::lines>("lines", K::Defaulted),
    field<&PassImage::time>("time", K::Defaulted),
    field<&PassImage::elevation_start>("elevation_start", K::Defaulted),
    field<&PassImage::elevation_end>("elevation_end", K::Defaulted),
    field<&PassImage::redecoded>("redecoded", K::Defaulted),
}};

// Levels that are not finite are written as the floor, not as the default 0 dBFS.
template <float PassRecord::* Level>
constexpr FieldRule<PassRecord> level_field(std::string_view key) {
  // Level is a template argument, so the two lambdas need no capture. The writer passes -12.5
  // through unchanged, while the minus infinity that a fully silent recording gives on a decibel
  // scale, or a NaN, becomes kLevelFloorDbfs.
  return {key, K::Defaulted, [](Reader& r, PassRecord& p) { return read_into(r, p.*Level); },
          [](Writer& w, const PassRecord& p) { w.f32(std::isfinite(p.*Level) ? p.*Level : kLevelFloorDbfs); }};
}

// Only peak_dbfs and rms_dbfs use level_field, because only for them would 0 mean full scale
// rather than nothing. Any further level in dBFS belongs under the same helper.
constexpr std::array<FieldRule<PassRecord>, 21> kRecordFields{{
    field<&PassRecord::satellite>("satellite", K::Defaulted),
    field<&PassRecord::norad>("norad", K::Defaulted),
    field<&PassRecord::orbit>("orbit", K::Defaulted),
    field<&PassRecord::aos>("aos", K::Defaulted),
    field<&PassRecord::los>("los", K::Defaulted),
    field<&PassRecord::predicted_maximum>("predicted_maximum", K::Defaulted),
    field<&PassRecord::maximum>("maximum", K::Defaulted),
    field<&PassRecord::aos_azimuth>("aos_azimuth", K::Defaulted),
    field<&PassRecord::maximum_azimuth>("maximum_azimuth", K::Defaulted),
    field<&PassRecord::los_azimuth>("los_azimuth", K::Defaulted),
    field<&PassRecord::frequency>("frequency", K::Defaulted),
    field<&PassRecord::doppler_auto>("doppler_auto", K::Defaulted),
    field<&PassRecord::input>("input", K::Defaulted),
    field<&PassRecord::wav>("wav", K::Defaulted),
    field<&PassRecord::audio_start>("audio_start", K::Defaulted),
    field<&PassRecord::sample_rate>("sample_rate", K::Defaulted),
    field<&PassRecord::duration_s>("duration_s", K::Defaulted),
    field<&PassRecord::silence_filled_s>("silence_filled_s", K::Defaulted),
    level_field<&PassRecord::peak_dbfs>("peak_dbfs"),
    level_field<&PassRecord::rms_dbfs>("rms_dbfs"),
    list_field<&PassRecord::images, read_pass_image_map, write_pass_image_json>("images", K::Defaulted),
}};

}  // namespace

void write_pass_image_json(const PassImage& p, Writer& w) { write_struct(w, p, kImageFields); }

void write_pass_record(const PassRecord& p, Writer& w) { write_struct(w, p, kRecordFields); }

std::string write_pass_record_json(const PassRecord& record) {
  Writer w(core::json::Style::Pretty);
  write_pass_record(record, w);
  return w.take();
}

core::Result<PassImage> read_pass_image_map(Reader& r) {
  return read_struct(r, "PassImage", kImageFields, PassImage{});
}

// Reads the elements one by one with read_pass_image_map, the same function the images key uses.
core::Result<std::vector<PassImage>> read_pass_image_list(Reader& r) {
  return read_list<PassImage>(r, [](Reader& rr) { return read_pass_image_map(rr); });
}

core::Result<PassRecord> read_pass_record_map(Reader& r) {
  return read_struct(r, "PassRecord", kRecordFields, PassRecord{});
}

// Takes a complete text and hands it to the Reader overload above, so both forms follow the same
// table.
core::Result<PassRecord> read_pass_record_map(std::string_view text) {
  return read_whole(text, [](Reader& r) { return read_pass_record_map(r); });
}

}  // namespace records
