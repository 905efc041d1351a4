#include "records/pass_record.hpp"

namespace records {

namespace {

using K = KeyClass;

constexpr std::array<FieldRule<PassImage>, 8> kImageFields{{
    {"id", K::Defaulted, [](Reader& r, PassImage& p) { return read_into(r, p.id); }},
    {"mode", K::Defaulted, [](Reader& r, PassImage& p) { return read_into(r, p.mode); }},
    {"complete", K::Defaulted, [](Reader& r, PassImage& p) { return read_into(r, p.complete); }},
    {"lines", K::Defaulted, [](Reader& r, PassImage& p) { return read_into(r, p.lines); }},
    {"time", K::Defaulted, [](Reader& r, PassImage& p) { return read_into(r, p.time); }},
    {"elevation_start", K::Defaulted, [](Reader& r, PassImage& p) { return read_into(r, p.elevation_start); }},
    {"elevation_end", K::Defaulted, [](Reader& r, PassImage& p) { return read_into(r, p.elevation_end); }},
    {"redecoded", K::Defaulted, [](Reader& r, PassImage& p) { return read_into(r, p.redecoded); }},
}};

constexpr std::array<FieldRule<PassRecord>, 21> kRecordFields{{
    {"satellite", K::Defaulted, [](Reader& r, PassRecord& p) { return read_into(r, p.satellite); }},
    {"norad", K::Defaulted, [](Reader& r, PassRecord& p) { return read_into(r, p.norad); }},
    {"orbit", K::Defaulted, [](Reader& r, PassRecord& p) { return read_into(r, p.orbit); }},
    {"aos", K::Defaulted, [](Reader& r, PassRecord& p) { return read_into(r, p.aos); }},
    {"los", K::Defaulted, [](Reader& r, PassRecord& p) { return read_into(r, p.los); }},
    {"predicted_maximum", K::Defaulted, [](Reader& r, PassRecord& p) { return read_into(r, p.predicted_maximum); }},
    {"maximum", K::Defaulted, [](Reader& r, PassRecord& p) { return read_into(r, p.maximum); }},
    {"aos_azimuth", K::Defaulted, [](Reader& r, PassRecord& p) { return read_into(r, p.aos_azimuth); }},
    {"maximum_azimuth", K::Defaulted, [](Reader& r, PassRecord& p) { return read_into(r, p.maximum_azimuth); }},
    {"los_azimuth", K::Defaulted, [](Reader& r, PassRecord& p) { return read_into(r, p.los_azimuth); }},
    {"frequency", K::Defaulted, [](Reader& r, PassRecord& p) { return read_into(r, p.frequency); }},
    {"doppler_auto", K::Defaulted, [](Reader& r, PassRecord& p) { return read_into(r, p.doppler_auto); }},
    {"input", K::Defaulted, [](Reader& r, PassRecord& p) { return read_into(r, p.input); }},
    {"wav", K::Defaulted, [](Reader& r, PassRecord& p) { return read_into(r, p.wav); }},
    {"audio_start", K::Defaulted, [](Reader& r, PassRecord& p) { return read_into(r, p.audio_start); }},
    {"sample_rate", K::Defaulted, [](Reader& r, PassRecord& p) { return read_into(r, p.sample_rate); }},
    {"duration_s", K::Defaulted, [](Reader& r, PassRecord& p) { return read_into(r, p.duration_s); }},
    {"silence_filled_s", K::Defaulted, [](Reader& r, PassRecord& p) { return read_into(r, p.silence_filled_s); }},
    {"peak_dbfs", K::Defaulted, [](Reader& r, PassRecord& p) { return read_into(r, p.peak_dbfs); }},
    {"rms_dbfs", K::Defaulted, [](Reader& r, PassRecord& p) { return read_into(r, p.rms_dbfs); }},
    {"images", K::Defaulted,
     [](Reader& r, PassRecord& p) -> core::Status {
       auto list = read_pass_image_list(r);
       if (!list) return core::fail(list.error());
       p.images = std::move(*list);
       return {};
     }},
}};

float finite_level(float value) { return std::isfinite(value) ? value : kLevelFloorDbfs; }

}  // namespace

void write_pass_image_json(const PassImage& p, Writer& w) {
  w.begin_object();
  w.key("id");
  w.string(p.id);
  w.key("mode");
  w.string(p.mode);
  w.key("complete");
  w.boolean(p.complete);
  w.key("lines");
  w.unsigned_int(p.lines);
  w.key("time");
  w.string(p.time);
  w.key("elevation_start");
  w.f64(finite_or(p.elevation_start, 0.0));
  w.key("elevation_end");
  w.f64(finite_or(p.elevation_end, 0.0));
  w.key("redecoded");
  w.boolean(p.redecoded);
  w.end_object();
}

void write_pass_record(const PassRecord& p, Writer& w) {
  w.begin_object();
  w.key("satellite");
  w.string(p.satellite);
  w.key("norad");
  w.unsigned_int(p.norad);
  w.key("orbit");
  w.unsigned_int(p.orbit);
  w.key("aos");
  w.string(p.aos);
  w.key("los");
  w.string(p.los);
  w.key("predicted_maximum");
  w.f64(finite_or(p.predicted_maximum, 0.0));
  w.key("maximum");
  w.f64(finite_or(p.maximum, 0.0));
  w.key("aos_azimuth");
  w.f64(finite_or(p.aos_azimuth, 0.0));
  w.key("maximum_azimuth");
  w.f64(finite_or(p.maximum_azimuth, 0.0));
  w.key("los_azimuth");
  w.f64(finite_or(p.los_azimuth, 0.0));
  w.key("frequency");
  w.unsigned_int(p.frequency);
  w.key("doppler_auto");
  w.boolean(p.doppler_auto);
  w.key("input");
  w.string(p.input);
  w.key("wav");
  w.string(p.wav);
  w.key("audio_start");
  w.string(p.audio_start);
  w.key("sample_rate");
  w.unsigned_int(p.sample_rate);
  w.key("duration_s");
  w.f64(finite_or(p.duration_s, 0.0));
  w.key("silence_filled_s");
  w.f64(finite_or(p.silence_filled_s, 0.0));
  w.key("peak_dbfs");
  w.f32(finite_level(p.peak_dbfs));
  w.key("rms_dbfs");
  w.f32(finite_level(p.rms_dbfs));
  w.key("images");
  w.begin_array();
  for (const auto& image : p.images) write_pass_image_json(image, w);
  w.end_array();
  w.end_object();
}

std::string write_pass_record_json(const PassRecord& record) {
  Writer w(core::json::Style::Pretty);
  write_pass_record(record, w);
  return w.take();
}

core::Result<PassImage> read_pass_image_map(Reader& r) { return read_struct(r, "PassImage", kImageFields, PassImage{}); }

core::Result<std::vector<PassImage>> read_pass_image_list(Reader& r) {
  return read_list<PassImage>(r, [](Reader& rr) { return read_pass_image_map(rr); });
}

core::Result<PassRecord> read_pass_record_map(Reader& r) {
  return read_struct(r, "PassRecord", kRecordFields, PassRecord{});
}

core::Result<PassRecord> read_pass_record_map(std::string_view text) {
  return read_whole(text, [](Reader& r) { return read_pass_record_map(r); });
}

}  // namespace records
