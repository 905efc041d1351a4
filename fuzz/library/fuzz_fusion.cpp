// Random receptions for the merge and random pictures for the fingerprint and the grouping: no
// crash, no read outside a picture, and the results keep their invariants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <numeric>
#include <span>
#include <vector>

#include "library/fusion.hpp"

namespace {

struct Bytes {
  std::span<const std::uint8_t> data;
  std::size_t at = 0;
  std::uint8_t next() { return at < data.size() ? data[at++] : 0; }
};

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in{{data, size}};
  const std::size_t count = in.next() % 5;
  const std::size_t width = in.next() % 72, height = in.next() % 60;
  const bool ragged = in.next() % 8 == 0;  // now and then one picture of another size

  std::vector<image::RgbPicture> pictures;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t w = ragged && i == count - 1 ? width + 1 : width;
    image::RgbPicture p = image::RgbPicture::filled(w, height, 0, 0, 0);
    // A few bytes make each row: dark, flat or random rows, so all the row rules are reached.
    for (std::size_t y = 0; y < height; ++y) {
      const std::uint8_t kind = in.next();
      for (std::size_t v = 0; v < 3 * w; ++v)
        p.rgb[y * 3 * w + v] = kind < 64 ? kind % 8 : kind < 128 ? kind : static_cast<std::uint8_t>(in.next() ^ kind);
    }
    pictures.push_back(std::move(p));
  }

  auto merged = fusion::merge_receptions(pictures);
  if (merged) {
    const auto& r = *merged;
    check(count >= 2 && !ragged);
    check(r.fused.width == width && r.fused.height == height && r.fused.rgb.size() == width * height * 3);
    check(r.reference.rgb.size() == r.fused.rgb.size());
    check(r.lines_taken.size() == count && r.shifts.size() == count && r.reference_index < count);
    const std::uint64_t lines = std::accumulate(r.lines_taken.begin(), r.lines_taken.end(), std::uint64_t{0});
    check(lines + r.median_lines + r.missing_lines == height);
    for (const auto& s : r.shifts)
      check(s.dx >= -fusion::kMaxShiftX && s.dx <= fusion::kMaxShiftX && s.dy >= -fusion::kMaxShiftY &&
            s.dy <= fusion::kMaxShiftY);
  } else {
    check(count < 2 || ragged);
  }

  std::vector<fusion::GroupingRecord> records;
  for (const auto& p : pictures) {
    records.push_back({in.next() % 2 ? "Martin 1" : "martin 1", fusion::fingerprint(p)});
    for (float c : records.back().print.cells) check(c >= 0.0f && c <= 256.0f);
  }
  std::vector<bool> seen(records.size(), false);
  for (const auto& group : fusion::group_similar(records, 0.8f)) {
    check(group.size() >= 2);
    for (std::size_t i : group) {
      check(i < records.size() && !seen[i]);
      seen[i] = true;
    }
  }
  return 0;
}
