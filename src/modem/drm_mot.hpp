// MOT objects of the digital modes: header, segments, data groups and packets on the sending side,
// their schedule and transport ids; on the receiving side the assembly of objects from packets and
// the re-send reports ("bsr.bin") that name the segments a receiver lacks.
//
//   auto packets = drm_mot::segment_object("x.jpg", std::nullopt, body, 78, 1, std::nullopt, false);
//   drm_mot::MotAssembler rx;
//   for (const auto& p : packets) if (auto obj = drm_mot::decode_data_group(rx, p)) use(*obj);
//
// Everything the receiving side reads comes from the air: names are handed on as text only (callers
// pass them through core::safe_file_name before any path), and no claimed length or size makes it
// read past a packet or hold unbounded memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace drm_mot {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t MAX_NAME_BYTES = 80;
inline constexpr std::size_t MAX_OBJECTS = 6;
inline constexpr std::uint64_t MAX_SEGMENTS = 32768;      // 15-bit segment numbers
inline constexpr std::uint64_t MAX_SEGMENT_BYTES = 8191;  // 13-bit segment size
inline constexpr std::uint64_t MAX_BODY_SIZE = MAX_SEGMENTS * MAX_SEGMENT_BYTES;

// ---- Sending side ----

struct MotHeader {
  std::uint32_t body_size = 0;
  std::string content_name;
};

struct SegmentPlan {
  std::vector<std::int64_t> order;  // k >= 0: body segment k; -1 - j: header segment j
  std::uint64_t body_segments = 0;
};

// The name bytes sent: at most 80 bytes, cut on a character boundary when the name is UTF-8.
std::string_view header_name(std::string_view content_name);
Bytes encode_header(std::string_view content_name, std::uint32_t body_size);
std::optional<MotHeader> parse_header(std::span<const std::uint8_t> bytes);

// Body bytes per segment for a packet size P: max(P - 14, 1).
std::uint64_t body_segment_size(std::uint64_t packet_size);

Bytes encode_data_group(bool header, std::uint8_t continuity, bool last, std::uint16_t segment,
                        std::uint16_t transport_id, std::span<const std::uint8_t> segment_bytes);
// One packet of size P around a data group that fits it (g <= P - 3); a longer group gives one
// longer packet. `counter` is the packet continuity counter (low 3 bits used).
Bytes encode_packet(std::span<const std::uint8_t> group, std::uint64_t packet_size, std::uint8_t counter);
// The packets of one data group: one when it fits (as encode_packet), else the group spread over
// packets of size P, first flag on the first, last flag on the last, `counter` advancing by one
// for each packet built.
std::vector<Bytes> encode_packets(std::span<const std::uint8_t> group, std::uint64_t packet_size,
                                  std::uint8_t& counter);
// How many packets encode_packets makes of a data group of `group_length` bytes (frames it takes).
std::uint64_t packets_for_group(std::uint64_t group_length, std::uint64_t packet_size);

std::vector<std::int64_t> schedule_segments(std::uint64_t header_segments, std::uint64_t body_segments,
                                            std::uint64_t repetitions,
                                            const std::optional<std::vector<std::uint64_t>>& resend, bool fast);
SegmentPlan plan_segments(std::string_view content_name, std::uint64_t body_size, std::uint64_t packet_size,
                          std::uint64_t repetitions, const std::optional<std::vector<std::uint64_t>>& resend,
                          bool fast);
std::vector<Bytes> segment_object(std::string_view content_name, std::optional<std::uint16_t> transport_id,
                                  std::span<const std::uint8_t> body, std::uint64_t packet_size,
                                  std::uint64_t repetitions, const std::optional<std::vector<std::uint64_t>>& resend,
                                  bool fast);

// The transport id derived from a name (reports draw from the process-wide report counter).
std::uint16_t name_transport_id(std::string_view content_name);
// A fresh id from 3 to 65532 not in `in_use`.
std::uint16_t new_transport_id(std::span<const std::uint16_t> in_use);

// ---- Receiving side ----

class BitReader {
 public:
  BitReader(std::span<const std::uint8_t> bytes, std::uint64_t start_bit = 0) : bytes_(bytes), pos_(start_bit) {}
  // n <= 64 bits, most significant first; nothing when it runs past the end (having advanced to it).
  std::optional<std::uint64_t> read(unsigned n);
  bool skip(std::uint64_t n);
  std::uint64_t position() const { return pos_; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t pos_;
};

struct MotObject {
  std::string name;
  Bytes bytes;
  std::uint16_t transport_id = 0;
};

struct MissingReport {
  std::vector<std::uint64_t> missing;
  std::optional<std::string> name;
  std::uint64_t segment_size = 0;
  std::uint64_t total = 0;
  std::uint16_t transport_id = 0;
};

struct ReceivedMap {
  std::vector<std::uint8_t> received;
  std::optional<std::string> name;
};

struct ObjectState {
  std::optional<std::uint16_t> header_last, body_last;
  std::map<std::uint16_t, Bytes> header_segments, body_segments;
  bool delivered = false;
};

// A data group spread over several packets, collected until its last packet.
struct PartialGroup {
  Bytes bytes;
  std::uint8_t next_counter = 0;
  bool open = false;
};

struct MotAssembler {
  std::map<std::uint16_t, ObjectState> objects;
  std::optional<std::uint16_t> current;
  std::uint64_t packets_ok = 0;
  std::uint64_t packets_bad = 0;
  PartialGroup partial;
};

std::optional<MotObject> decode_data_group(MotAssembler& rx, std::span<const std::uint8_t> packet);
std::optional<MotObject> assemble_object(MotAssembler& rx, std::uint16_t transport_id);
std::optional<std::pair<std::uint64_t, std::uint64_t>> current_progress(const MotAssembler& rx);
std::optional<MissingReport> current_missing_report(const MotAssembler& rx);
std::optional<ReceivedMap> current_received_map(const MotAssembler& rx);

// ---- Re-send reports ----

struct BsrRequest {
  std::uint16_t transport_id = 0;
  std::vector<std::uint64_t> segments;
};

Bytes build_bsr(const MissingReport& report);
std::optional<BsrRequest> parse_bsr(std::span<const std::uint8_t> bytes);
// The pieces of a text split at "\n", trimmed of white space, without the empty ones.
std::vector<std::string_view> collect_nonempty_lines(std::string_view text);

}  // namespace drm_mot
