// Reading speed of the strict JSON reader: one 1 MB string field, a 5 MB record read field by
// field as a record reader does, and the same record skipped as an unknown value.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/json_text.hpp"

namespace json = core::json;

namespace {

// The doubled backslash puts a JSON \n escape in the text, so the reader has escapes to decode as
// well as UTF-8 to pass through. The piece holds no bare quote or control character, which lets it
// be joined into the record without escaping. The note ends less than one piece above 1,000,000
// bytes.
std::string big_string_record() {
  std::string note;
  while (note.size() < 1'000'000) note += "Réception de F4ABC à 14:30 \\n sur 14.230 MHz, signal 595. ";
  return "{\"id\":\"x\",\"note\":\"" + note + "\"}";
}

struct Image {
  std::string id, mode, time;
  bool complete = false;
  std::uint64_t lines = 0;
  double start = 0, end = 0;
};

std::string big_record() {
  json::Writer w(json::Style::Pretty);
  w.begin_object();
  w.key("satellite");
  w.string("ISS (ZARYA)");
  w.key("images");
  w.begin_array();
  // The size is tested only between images, so the last object is complete and the text goes past
  // 5,000,000 bytes by less than one image, plus the closing brackets.
  for (int i = 0; w.text().size() < 5'000'000; ++i) {
    w.begin_object();
    w.key("id");
    w.string("20250314-101500-123456789-" + std::to_string(i));
    w.key("mode");
    w.string("PD 120");
    w.key("complete");
    w.boolean(i % 2 == 0);
    w.key("lines");
    w.unsigned_int(496);
    w.key("time");
    w.string("2025-03-14T10:15:00Z");
    w.key("elevation_start");
    // The elevations change with i so that the numbers differ in digits and length: image 100 gets
    // 13.5 here and 42.95 below.
    w.f64(12.5 + i * 0.01);
    w.key("elevation_end");
    w.f64(43.25 - i * 0.003);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

// Reads one object in the order the reader needs: open, then key, colon and value in turn, then
// close. Returns false at the first failure, and img may then be partly filled. A key that is
// absent leaves its field at the default and is no error.
bool read_image(json::Reader& r, Image& img) {
  if (!r.open_object()) return false;
  // Handed to next_key for the whole of this object; a nested object needs its own, as the
  // caller's loop has.
  json::Members m;
  while (true) {
    auto key = r.next_key(m);
    if (!key) return false;
    // Two levels of result: an empty outer one is a read error, an empty inner one is the end of
    // the object.
    if (!*key) break;
    const std::string k(**key);
    if (!r.colon()) return false;
    bool ok = true;
    if (k == "id") {
      auto s = r.read_string();
      ok = bool(s);
      if (ok) img.id = std::move(*s);
    } else if (k == "mode" || k == "time") {
      auto s = r.read_string();
      ok = bool(s);
      if (ok) (k == "mode" ? img.mode : img.time) = std::move(*s);
    } else if (k == "complete") {
      auto b = r.read_bool();
      ok = bool(b);
      if (ok) img.complete = *b;
    } else if (k == "lines") {
      auto u = r.read_u64();
      ok = bool(u);
      if (ok) img.lines = *u;
    } else if (k == "elevation_start" || k == "elevation_end") {
      auto d = r.read_f64();
      ok = bool(d);
      if (ok) (k == "elevation_start" ? img.start : img.end) = *d;
    } else {
      // The value of an unknown key must still be consumed, or the next next_key would start in
      // the middle of it.
      ok = bool(r.skip_value());
    }
    if (!ok) return false;
  }
  return bool(r.close_object());
}

void BM_ReadOneMegabyteString(benchmark::State& state) {
  const std::string text = big_string_record();
  for (auto _ : state) {
    json::Reader r(text);
    json::Members m;
    std::string note;
    if (!r.open_object()) state.SkipWithError("open");
    while (true) {
      auto key = r.next_key(m);
      if (!key || !*key) break;
      // Both fields are strings and both are read, but only the note is kept.
      const bool is_note = **key == "note";
      if (!r.colon()) state.SkipWithError("colon");
      auto s = r.read_string();
      if (!s) state.SkipWithError("string");
      if (is_note) note = std::move(*s);
    }
    benchmark::DoNotOptimize(note.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadOneMegabyteString)->Unit(benchmark::kMillisecond);

void BM_ReadFiveMegabyteRecord(benchmark::State& state) {
  const std::string text = big_record();
  for (auto _ : state) {
    json::Reader r(text);
    std::vector<Image> images;
    std::string satellite;
    json::Members m;
    if (!r.open_object()) state.SkipWithError("open");
    while (true) {
      auto key = r.next_key(m);
      if (!key || !*key) break;
      const bool is_images = **key == "images";
      if (!r.colon()) state.SkipWithError("colon");
      if (is_images) {
        if (!r.open_array()) state.SkipWithError("array");
        json::Elements e;
        while (true) {
          auto more = r.next_element(e);
          if (!more || !*more) break;
          // emplace_back returns a reference to the new element, so the image is filled in place.
          // It stays valid because read_image adds nothing to the vector.
          if (!read_image(r, images.emplace_back())) state.SkipWithError("image");
        }
        if (!r.close_array()) state.SkipWithError("close");
      } else {
        // Every key other than "images" is taken for a string, which holds because big_record
        // writes only "satellite" beside it.
        auto s = r.read_string();
        if (s) satellite = std::move(*s);
      }
    }
    benchmark::DoNotOptimize(images.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadFiveMegabyteRecord)->Unit(benchmark::kMillisecond);

// Takes the whole record as one value and stores no fields, so the gap to
// BM_ReadFiveMegabyteRecord is the cost of reading them out.
void BM_SkipFiveMegabyteRecord(benchmark::State& state) {
  const std::string text = big_record();
  for (auto _ : state) {
    json::Reader r(text);
    if (!r.skip_value()) state.SkipWithError("skip");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SkipFiveMegabyteRecord)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
