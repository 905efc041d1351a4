// Several receptions of one picture into one cleaner picture, and the coarse fingerprints that find
// such receptions in a gallery. Pure computation on pictures in memory: no files, no threads.
//
//   auto merged = fusion::merge_receptions({a, b, c});  // error text when fewer than 2 or sizes differ
//   merged->fused;                                       // each row from the cleanest copy, or a median
//   auto groups = fusion::group_similar(records, 0.8f);  // positions of look-alike pictures
//
// Every float step is 32-bit and in the order written here, so ties and the 0.001 tolerance of the
// shift search give the same answer everywhere. Pictures keep rgb.size() == width × height × 3.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "image/picture.hpp"

namespace fusion {

inline constexpr std::string_view kTooFewReceptions = "au moins deux réceptions sont nécessaires";
inline constexpr std::string_view kSizesDiffer = "les réceptions n’ont pas les mêmes dimensions";

// (0.299 R + 0.587 G) + 0.114 B in 32-bit floats, one value a pixel in pixel order.
float luminance(const std::uint8_t* rgb);
std::vector<float> luminance_plane(const image::RgbPicture& picture);

// One flag a row: the row's luminance peaks at 40 or more, or averages 6 or more.
std::vector<bool> received_rows(const image::RgbPicture& picture);

// How a reception's content moves onto the reference: the aligned copy takes at (x, y) the
// source pixel (x − dx, y − dy).
struct Shift {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  bool operator==(const Shift&) const = default;
};

inline constexpr std::int32_t kMaxShiftX = 16;
inline constexpr std::int32_t kMaxShiftY = 8;

// The best of the 561 shifts (dy outer, dx inner, both ascending) by the mean of the better half
// of the per-row mean differences over even columns; (0, 0) when fewer than 10 rows overlap under
// every shift. Planes and flags are those of two pictures of width × height.
Shift find_shift(std::span<const float> reference_plane, const std::vector<bool>& reference_rows,
                 std::span<const float> plane, const std::vector<bool>& rows, std::size_t width, std::size_t height);

struct AlignedReception {
  image::RgbPicture picture;
  std::vector<bool> received;  // the source row exists and was received there
};

// Black where the source row is outside or not received; columns past the border repeat the edge.
AlignedReception align(const image::RgbPicture& picture, const std::vector<bool>& rows, Shift shift);

// Lower is cleaner: roughness along the row, distance to the received neighbour rows and the share
// of clipped values. 0 for pictures narrower than 3 pixels and for rows outside the picture.
float line_noise_score(const AlignedReception& reception, std::size_t row);

struct FusionResult {
  image::RgbPicture fused;
  image::RgbPicture reference;             // the reference's aligned copy, the "before" picture
  std::vector<std::uint64_t> lines_taken;  // per reception, in input order
  std::vector<Shift> shifts;               // per reception; the reference's is (0, 0)
  std::size_t reference_index = 0;
  std::uint64_t median_lines = 0;
  std::uint64_t missing_lines = 0;  // lines_taken + median_lines + missing_lines = height
};

// The most complete reception (the earliest on ties) is the reference; the others are aligned to
// it; each output row is copied from its cleanest copy, or is the per-pixel median of the copies
// close to the cleanest when there are three or more of them.
core::Result<FusionResult> merge_receptions(std::span<const image::RgbPicture> receptions);

inline constexpr std::size_t kBands = 48;
inline constexpr std::size_t kCells = 64;

// Mean luminance of 48 bands × 64 cells over the received rows; a band is usable when at least
// 80 % of its rows were received. Cells of a band without a received row stay 0.
struct Fingerprint {
  std::array<float, kBands * kCells> cells{};  // band by band, cell by cell
  std::array<bool, kBands> usable{};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

Fingerprint fingerprint(const image::RgbPicture& picture);

struct GroupingRecord {
  std::string mode;
  Fingerprint print;
};

// Best Pearson correlation over the 25 shifts of ±2 bands and ±2 cells, or nothing when no shift
// had 12 usable band pairs and some spread; pictures of other modes (bytes compared) or sizes never
// score.
std::optional<float> similarity(const GroupingRecord& a, const GroupingRecord& b);

// Pictures joined through any chain of similar pairs, groups of two or more, largest first (ties
// in the order of their first member), members in ascending position.
std::vector<std::vector<std::size_t>> group_similar(std::span<const GroupingRecord> records, float threshold);

}  // namespace fusion
