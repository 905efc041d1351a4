// Packet streams into one MOT assembler and bytes into the re-send report parser. Streams mix
// raw packets (CRC fixed up or not) with packets built around fuzzed data groups, so that the
// group, split-group, header and outer-code paths are reached. The assembler must never read out
// of bounds, never hold more than its object limit, and its queries must stay consistent.
#include <cstdint>
#include <span>
#include <vector>

#include "modem/drm_fec.hpp"
#include "modem/drm_mot.hpp"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

void fix_crc(std::vector<std::uint8_t>& p) {
  if (p.size() < 2) return;
  const auto c = drm_fec::crc(16, std::span(p).first(p.size() - 2));
  p[p.size() - 2] = static_cast<std::uint8_t>(c >> 8);
  p.back() = static_cast<std::uint8_t>(c);
}

void queries(const drm_mot::MotAssembler& rx) {
  check(rx.objects.size() <= drm_mot::MAX_OBJECTS);
  if (const auto p = drm_mot::current_progress(rx)) check(p->first <= p->second && p->second <= drm_mot::MAX_SEGMENTS);
  if (const auto m = drm_mot::current_missing_report(rx)) {
    check(!m->missing.empty() && m->missing.size() < m->total);
    for (std::size_t i = 0; i < m->missing.size(); ++i) {
      check(m->missing[i] < m->total);
      if (i) check(m->missing[i - 1] < m->missing[i]);
    }
    const auto report = drm_mot::build_bsr(*m);
    const auto back = drm_mot::parse_bsr(report);
    check(back && back->transport_id == m->transport_id && back->segments == m->missing);
  }
  if (const auto map = drm_mot::current_received_map(rx)) check(map->received.size() <= drm_mot::MAX_SEGMENTS);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::span<const std::uint8_t> in(data + 1, size - 1);
  if (data[0] & 1) {
    const auto req = drm_mot::parse_bsr(in);
    if (req) {
      check(!req->segments.empty() && req->segments.size() <= drm_mot::MAX_SEGMENTS);
      for (const auto s : req->segments) check(s < drm_mot::MAX_SEGMENTS);
    }
    return 0;
  }

  drm_mot::MotAssembler rx;
  std::size_t at = 0;
  while (at + 2 <= in.size()) {
    const std::uint8_t kind = in[at];
    const std::size_t length = std::min<std::size_t>(in[at + 1], in.size() - at - 2);
    const auto chunk = in.subspan(at + 2, length);
    at += 2 + length;
    std::vector<std::vector<std::uint8_t>> packets;
    if ((kind & 3) == 0) {
      packets.emplace_back(chunk.begin(), chunk.end());
    } else if ((kind & 3) == 1) {
      packets.emplace_back(chunk.begin(), chunk.end());
      fix_crc(packets.back());
    } else {
      // A data group of fuzzed fields: small ids and segment numbers so objects meet again.
      const bool header = kind & 4;
      const auto tid = static_cast<std::uint16_t>((kind >> 3) & 7);
      const auto seg = static_cast<std::uint16_t>(length ? chunk[0] % 8 : 0);
      const bool last = length > 1 && (chunk[1] & 1);
      std::vector<std::uint8_t> bytes(chunk.begin() + std::min<std::size_t>(2, length), chunk.end());
      if (header && (kind & 0x40)) {
        bytes = drm_mot::encode_header(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                                       length > 2 ? chunk[2] * 7u : 0u);
      }
      const auto group = drm_mot::encode_data_group(header, 0, last, seg, tid, bytes);
      std::uint8_t counter = kind >> 5;
      packets = drm_mot::encode_packets(group, 4 + (kind & 0x80 ? 60 : 16), counter);
    }
    for (const auto& p : packets) {
      if (const auto obj = drm_mot::decode_data_group(rx, p)) check(obj->bytes.size() <= drm_mot::MAX_BODY_SIZE);
      queries(rx);
    }
  }
  return 0;
}
