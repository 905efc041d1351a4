// Sections: CRCs, names and number parsing (top); sending side (header, data groups, packets, split
// groups, schedule, transport ids); receiving side (bit reader, assembler, queries); re-send reports.
#include "modem/drm_mot.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <limits>
#include <set>

#include "core/text.hpp"
#include "modem/drm_fec.hpp"
#include "modem/drm_rs.hpp"

namespace drm_mot {

namespace {

// Shared by all threads of the process. name_transport_id turns its steps into the ids 1, 2, 0, 1,
// 2 and so on, so two reports built one after the other normally differ in id.
std::atomic<std::uint16_t> g_report_counter{0};
// Mixed into the seed of new_transport_id, so two calls that read the same clock value still start
// from different states.
std::atomic<std::uint64_t> g_seed_counter{0};

// Largest data group collected from several packets: a full 13-bit segment and its headers.
constexpr std::size_t MAX_GROUP_BYTES = MAX_SEGMENT_BYTES + 32;

// Packs bit fields most significant bit first, the order in which BitReader takes them out. A new
// zero byte is opened at each eighth bit, so the unused low bits of an unfinished last byte stay
// 0.
class BitWriter {
 public:
  // Bits of `value` above the lowest `bits` are dropped without notice, and `bits` must not exceed
  // 64. Example: put(2, 6) appends 000010.
  void put(std::uint64_t value, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) {
      if (used_ % 8 == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (used_ % 8));
      ++used_;
    }
  }
  // Call this once, as the last step: the bytes are moved out while used_ keeps its count, so a
  // later put would not start on a fresh byte.
  Bytes take() { return std::move(bytes_); }

 private:
  Bytes bytes_;
  std::uint64_t used_ = 0;
};

// The sum covers what is in `bytes` at the time of the call, so this has to be the last thing
// appended. The high byte goes first, as crc_ok reads it back.
void append_crc(Bytes& bytes) {
  const auto c = drm_fec::crc(16, bytes);
  bytes.push_back(static_cast<std::uint8_t>(c >> 8));
  bytes.push_back(static_cast<std::uint8_t>(c));
}

bool crc_ok(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 2) return false;
  const auto body = bytes.first(bytes.size() - 2);
  const std::uint32_t want = (std::uint32_t{bytes[bytes.size() - 2]} << 8) | bytes.back();
  return drm_fec::crc(16, body) == want;
}

std::string latin1_to_utf8(std::span<const std::uint8_t> bytes) {
  std::string out;
  for (const auto b : bytes) core::append_utf8(out, b);
  return out;
}

// A view, not a copy: it is valid only as long as the bytes behind it.
std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Runs on the name as sent, after the cut by header_name, so a long name that loses its extension
// gets the fallback 1. The same value serves names that are not UTF-8, have no dot or end in
// another extension.
std::uint64_t content_subtype(std::string_view name_bytes) {
  if (!core::is_valid_utf8(name_bytes)) return 1;
  const auto dot = name_bytes.rfind('.');
  if (dot == std::string_view::npos) return 1;
  const auto ext = core::to_lower_ascii(name_bytes.substr(dot + 1));
  if (ext == "gif") return 0;
  if (ext == "bmp") return 2;
  if (ext == "png") return 3;
  return 1;
}

// Unsigned decimal with an optional "+", digits only, at most `max`.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  // A lone "+" leaves an empty text, which the next line refuses.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying, so v never passes `max`. With max 255 and v = 25, the
    // digit 5 passes (250 / 10 = 25) and 6 is refused (249 / 10 = 24). `max` must be at least 9,
    // or max - d could wrap.
    if (v > (max - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

// Signed 64-bit decimal: optional sign, then digits; nothing on overflow.
std::optional<std::int64_t> parse_signed(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
    // parse_unsigned accepts a plus of its own, so without this test "-+5" would be read as -5.
    if (!text.empty() && text.front() == '+') return std::nullopt;
  }
  // The negative range reaches one further than the positive one: magnitude 2^63 is allowed only
  // after a minus.
  const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
  const auto v = parse_unsigned(text, limit);
  if (!v) return std::nullopt;
  // 2^63 has no positive int64 counterpart to negate, so the minimum is returned directly.
  if (negative)
    return *v == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(*v);
  return static_cast<std::int64_t>(*v);
}

// Outer-code level of a content name (".rs1" to ".rs4"), 0 when unprotected.
std::uint64_t protection_level(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return 0;
  const auto ext = core::to_lower_ascii(name.substr(dot + 1));
  if (!ext.starts_with("rs")) return 0;
  // The number goes through parse_unsigned, so ".RS2", ".rs02" and ".rs+2" all give 2. Whether a
  // level exists is left to drm_rs::valid_level.
  const auto v = parse_unsigned(std::string_view(ext).substr(2), 255);
  return v && drm_rs::valid_level(*v) ? *v : 0;
}

// The segments 0 .. last, all present.
bool complete(const std::map<std::uint16_t, Bytes>& segments, std::optional<std::uint16_t> last) {
  // Until a segment flagged as last has arrived the length is unknown, so the set cannot count as
  // complete.
  if (!last) return false;
  // The counter is wider than the 16-bit segment number, so the loop ends even for the largest
  // value `last` can hold.
  for (std::uint32_t s = 0; s <= *last; ++s)
    if (!segments.contains(static_cast<std::uint16_t>(s))) return false;
  return true;
}

Bytes concatenate(const std::map<std::uint16_t, Bytes>& segments, std::uint16_t last) {
  Bytes out;
  // The map iterates in ascending segment number, which is what puts the bytes in order. Gaps are
  // not noticed here, so callers check complete() first.
  for (const auto& [number, bytes] : segments) {
    if (number > last) break;
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  return out;
}

std::optional<MotHeader> complete_header(const ObjectState& o) {
  if (!complete(o.header_segments, o.header_last)) return std::nullopt;
  return parse_header(concatenate(o.header_segments, *o.header_last));
}

// Emits rounds of all header segments, the last body segment, then body segments from 0, until
// `length` body entries are out. Header entries are not counted. With h = 1, n = 10, length = 8
// the result is -1, 9, 0 to 6. With n = 3 one round is -1, 2, 0, 1, 2 and counts 4, so it runs
// twice.
void append_lead(std::vector<std::int64_t>& out, std::uint64_t h, std::uint64_t n, std::uint64_t length) {
  const std::int64_t last = static_cast<std::int64_t>(n) - 1;
  std::uint64_t j = 0;
  while (j < length) {
    for (std::uint64_t s = 0; s < h; ++s) out.push_back(-1 - static_cast<std::int64_t>(s));
    out.push_back(last);
    std::uint64_t k = 0;
    while (k < n && j + k + 2 <= length) out.push_back(static_cast<std::int64_t>(k++));
    // Counts the last segment and the k that followed it. This is at least 1, so the loop ends
    // even when n is 0.
    j += k + 1;
  }
}

}  // namespace

// ---- Sending side ----

std::string_view header_name(std::string_view name) {
  if (name.size() <= MAX_NAME_BYTES) return name;
  std::size_t end = MAX_NAME_BYTES;
  // name[end] is the first byte left out. While it is a UTF-8 continuation byte (10xxxxxx) the cut
  // would split a character, so it moves back. A two-byte character at positions 79 and 80 is
  // dropped whole, giving 79 bytes. Names that are not UTF-8 are cut at 80 bytes flat.
  if (core::is_valid_utf8(name))
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

Bytes encode_header(std::string_view content_name, std::uint32_t body_size) {
  const auto name = header_name(content_name);
  BitWriter w;
  // The first four fields take 28 + 13 + 6 + 9 = 56 bits, the 7 bytes parse_header requires. A
  // body size of 2^28 or more would lose its high bits here.
  w.put(body_size, 28);
  // 17 is everything but the name: 7 fixed bytes, 5 and 2 for the first two parameters, and 3 in
  // front of the name. A change to the parameters below must change this number too.
  w.put(17 + name.size(), 13);
  w.put(2, 6);
  w.put(content_subtype(name), 9);
  w.put(0x85, 8);
  w.put(0, 32);
  w.put(0x46, 8);
  w.put(0, 8);
  // In parse_header's terms 0xCC is length class 3 with id 12, the content name. The length counts
  // the zero byte before the name as well, and with at most 80 name bytes it stays below 128, so
  // the one-byte length form is enough.
  w.put(0xCC, 8);
  w.put(name.size() + 1, 8);
  w.put(0, 8);
  for (const char c : name) w.put(static_cast<unsigned char>(c), 8);
  return w.take();
}

std::optional<MotHeader> parse_header(std::span<const std::uint8_t> bytes) {
  // Seven bytes hold the 41 bits read below, which is why both reads can be dereferenced without a
  // test.
  if (bytes.size() < 7) return std::nullopt;
  BitReader r(bytes);
  MotHeader h;
  h.body_size = static_cast<std::uint32_t>(*r.read(28));
  const auto header_size = *r.read(13);
  // The claimed header size can shorten the walk but never extend it past the bytes held.
  const std::size_t end = std::min<std::uint64_t>(bytes.size(), header_size);
  std::size_t pos = 7;
  while (end >= 8 && pos < end) {
    const unsigned pli = bytes[pos] >> 6;
    const unsigned id = bytes[pos] & 0x3F;
    ++pos;
    std::size_t length = 0;
    // The top two bits of a parameter byte give its data length: 0 none, 1 one byte, 2 four bytes,
    // 3 an explicit length. An explicit length takes 7 bits, or 15 bits over two bytes when its
    // top bit is set.
    if (pli == 1) {
      length = 1;
    } else if (pli == 2) {
      length = 4;
    } else if (pli == 3) {
      if (pos >= bytes.size()) return std::nullopt;
      if (bytes[pos] & 0x80) {
        if (pos + 1 >= bytes.size()) return std::nullopt;
        length = ((bytes[pos] & 0x7Fu) << 8) | bytes[pos + 1];
        pos += 2;
      } else {
        length = bytes[pos] & 0x7F;
        pos += 1;
      }
    }
    // One parameter that claims more than is left refuses the whole header. pos never exceeds the
    // size here, so the subtraction cannot wrap.
    if (length > bytes.size() - pos) return std::nullopt;
    // The first data byte is the one encode_header writes as 0 and is skipped, so a name needs a
    // length above 1. If the parameter occurs twice, the later one wins; if it is absent, the name
    // stays empty.
    if (id == 12 && length > 1) {
      const auto field = bytes.subspan(pos + 1, length - 1);
      const auto text = as_text(field);
      h.content_name = core::is_valid_utf8(text) ? std::string(text) : latin1_to_utf8(field);
    }
    pos += length;
  }
  return h;
}

// The 14 bytes are 11 of the data group (9 in front, 2 of CRC) and 3 of the packet (flag byte and
// CRC). A packet size of 78 gives 64 body bytes. The floor of 1 also keeps callers from dividing
// by zero or looping without advance.
std::uint64_t body_segment_size(std::uint64_t packet_size) { return packet_size > 15 ? packet_size - 14 : 1; }

Bytes encode_data_group(bool header, std::uint8_t continuity, bool last, std::uint16_t segment,
                        std::uint16_t transport_id, std::span<const std::uint8_t> segment_bytes) {
  Bytes g;
  g.reserve(segment_bytes.size() + 11);
  // The low six bits, 0x33 or 0x34, are what decode_group tells header and body by. The top bit is
  // clear, so the receiver skips no extension field.
  g.push_back(header ? 0x73 : 0x74);
  g.push_back(static_cast<std::uint8_t>((continuity & 0x0F) << 4));
  g.push_back(static_cast<std::uint8_t>((last ? 0x80 : 0) | ((segment >> 8) & 0x7F)));
  g.push_back(static_cast<std::uint8_t>(segment));
  // Read by decode_group as three reserved bits, the transport id flag (1) and a length of 2, the
  // two id bytes that follow.
  g.push_back(0x12);
  g.push_back(static_cast<std::uint8_t>(transport_id >> 8));
  g.push_back(static_cast<std::uint8_t>(transport_id));
  // The size field has 13 bits, and the three bits above it are sent as 0. Segments must not be
  // longer than MAX_SEGMENT_BYTES, or the stated size would no longer match the bytes that follow.
  const auto size = segment_bytes.size() & 0x1FFF;
  g.push_back(static_cast<std::uint8_t>(size >> 8));
  g.push_back(static_cast<std::uint8_t>(size));
  g.insert(g.end(), segment_bytes.begin(), segment_bytes.end());
  append_crc(g);
  return g;
}

namespace {

Bytes packet_of(std::span<const std::uint8_t> field, std::uint64_t packet_size, std::uint8_t flags,
                std::uint8_t counter) {
  // A field of exactly P - 3 bytes fills the packet and needs no length. With P = 78, 75 bytes go
  // out plain; 74 bytes are padded, and the length byte alone uses up the spare one: 1 + 1 + 74 +
  // 2 = 78.
  const bool padded = field.size() + 3 < packet_size;
  Bytes p;
  p.reserve(std::max<std::uint64_t>(packet_size, field.size() + 3));
  p.push_back(static_cast<std::uint8_t>(flags | (padded ? 0x08 : 0) | (counter & 7)));
  if (padded) p.push_back(static_cast<std::uint8_t>(field.size()));
  p.insert(p.end(), field.begin(), field.end());
  // Zeros fill up to the place of the CRC, so the CRC covers them too.
  if (p.size() + 2 < packet_size) p.resize(packet_size - 2, 0);
  append_crc(p);
  return p;
}

}  // namespace

Bytes encode_packet(std::span<const std::uint8_t> group, std::uint64_t packet_size, std::uint8_t counter) {
  // 0xC0 sets both the first and the last flag, so decode_data_group takes the packet as a whole
  // group.
  return packet_of(group, packet_size, 0xC0, counter);
}

std::uint64_t packets_for_group(std::uint64_t group_length, std::uint64_t packet_size) {
  // Packet sizes below 4 leave no room for data when splitting. They count as one packet, which
  // also avoids a division by zero below.
  if (group_length + 3 <= packet_size || packet_size < 4) return 1;
  // Rounds group_length / (P - 3) up. A group of 100 bytes at P = 78 gives 174 / 75 = 2 packets.
  return (group_length + packet_size - 4) / (packet_size - 3);
}

std::vector<Bytes> encode_packets(std::span<const std::uint8_t> group, std::uint64_t packet_size,
                                  std::uint8_t& counter) {
  std::vector<Bytes> out;
  if (packets_for_group(group.size(), packet_size) == 1) {
    // The 8-bit counter wraps at 256, a multiple of 8, so the three bits sent run on without a
    // jump.
    out.push_back(encode_packet(group, packet_size, counter++));
    return out;
  }
  const std::size_t room = packet_size - 3;
  for (std::size_t at = 0; at < group.size(); at += room) {
    const auto part = group.subspan(at, std::min(room, group.size() - at));
    // The group is longer than `room` here, so there are at least two parts and none carries both
    // flags.
    const std::uint8_t flags = (at == 0 ? 0x80 : 0) | (at + part.size() == group.size() ? 0x40 : 0);
    out.push_back(packet_of(part, packet_size, flags, counter++));
  }
  return out;
}

std::vector<std::int64_t> schedule_segments(std::uint64_t h, std::uint64_t n, std::uint64_t repetitions,
                                            const std::optional<std::vector<std::uint64_t>>& resend, bool fast) {
  // With no body segments this is -1, which reads as header segment 0, so the order still holds
  // only valid entries.
  const std::int64_t last = static_cast<std::int64_t>(n) - 1;
  std::vector<std::int64_t> base;
  // Requested numbers keep their order and repeats; those at or beyond n are dropped, since
  // segment_object indexes its segments with them.
  if (resend) {
    for (const auto s : *resend)
      if (s < n) base.push_back(static_cast<std::int64_t>(s));
  } else {
    for (std::uint64_t s = 0; s < n; ++s) base.push_back(static_cast<std::int64_t>(s));
  }
  auto headers_and_last = [&](std::vector<std::int64_t>& out) {
    for (std::uint64_t s = 0; s < h; ++s) out.push_back(-1 - static_cast<std::int64_t>(s));
    out.push_back(last);
  };
  std::vector<std::int64_t> out;
  if (!resend) append_lead(out, h, n, fast ? 8 : 24);
  // The full order is lead-in, passes, closing part. With h = 1, n = 3, fast and one pass, the
  // pass itself is -1, 2, 0, 1, 2. A re-send of segment 1 alone gives -1, 2, 1, -1, 2, -1. Zero
  // repetitions count as one.
  for (std::uint64_t pass = 0; pass < std::max<std::uint64_t>(repetitions, 1); ++pass) {
    for (std::size_t i = 0; i < base.size(); ++i) {
      // Headers and the last segment come back before every 50 body entries of a pass. A receiver
      // that joins late needs both before it can complete an object.
      if (i % 50 == 0) headers_and_last(out);
      out.push_back(base[i]);
    }
  }
  if (!resend) {
    append_lead(out, h, n, fast ? 4 : 10);
  } else {
    headers_and_last(out);
    for (std::uint64_t s = 0; s < h; ++s) out.push_back(-1 - static_cast<std::int64_t>(s));
  }
  return out;
}

// Works out the order from the sizes alone, without the body bytes. The 98-byte header segments
// and body_segment_size must stay the same as in segment_object for the plan to match what is
// sent.
SegmentPlan plan_segments(std::string_view content_name, std::uint64_t body_size, std::uint64_t packet_size,
                          std::uint64_t repetitions, const std::optional<std::vector<std::uint64_t>>& resend,
                          bool fast) {
  const auto header = encode_header(content_name, static_cast<std::uint32_t>(body_size));
  const std::uint64_t h = (header.size() + 97) / 98;
  const std::uint64_t m = body_segment_size(packet_size);
  // An empty body is planned as one segment.
  const std::uint64_t n = std::max<std::uint64_t>((body_size + m - 1) / m, 1);
  return {schedule_segments(h, n, repetitions, resend, fast), n};
}

std::vector<Bytes> segment_object(std::string_view content_name, std::optional<std::uint16_t> transport_id,
                                  std::span<const std::uint8_t> body, std::uint64_t packet_size,
                                  std::uint64_t repetitions, const std::optional<std::vector<std::uint64_t>>& resend,
                                  bool fast) {
  const std::uint16_t tid = transport_id ? *transport_id : name_transport_id(content_name);
  const auto header = encode_header(content_name, static_cast<std::uint32_t>(body.size()));
  // These are views into `header`, `body` and filled_last, so all three must stay alive until the
  // packets are built.
  std::vector<std::span<const std::uint8_t>> header_segments, body_segments;
  for (std::size_t at = 0; at < header.size(); at += 98)
    header_segments.push_back(std::span(header).subspan(at, std::min<std::size_t>(98, header.size() - at)));
  const std::uint64_t m = body_segment_size(packet_size);
  for (std::size_t at = 0; at < body.size(); at += m)
    body_segments.push_back(body.subspan(at, std::min<std::size_t>(m, body.size() - at)));
  // A padded packet states its group length in one byte: a shorter last group of 256 bytes or more
  // is sent filled with zeros to full size instead (the receiver cuts the body to its size).
  Bytes filled_last;
  if (!body_segments.empty()) {
    const auto last = body_segments.back();
    const std::uint64_t g = last.size() + 11;
    // Example: P = 400 gives 386 body bytes per segment. A last segment of 300 makes a group of
    // 311, too long for the length byte and short of 400, so it grows to 386 and fills the packet
    // exactly (386 + 11 + 3).
    if (g > 255 && g + 3 < packet_size) {
      filled_last.assign(last.begin(), last.end());
      filled_last.resize(m, 0);
      body_segments.back() = filled_last;
    }
  }

  const auto order = schedule_segments(header_segments.size(), body_segments.size(), repetitions, resend, fast);
  // Header and body groups count their continuity separately, while the packet counter runs across
  // both. decode_data_group relies on it to join split groups.
  std::uint8_t header_cont = 0, body_cont = 0, packet_counter = 0;
  std::vector<Bytes> packets;
  packets.reserve(order.size());
  for (const auto entry : order) {
    Bytes group;
    if (entry < 0) {
      // Undoes the schedule's coding of header segments: -1 is segment 0, -2 is segment 1.
      const auto j = static_cast<std::size_t>(-1 - entry);
      group = encode_data_group(true, header_cont++, j + 1 == header_segments.size(), static_cast<std::uint16_t>(j),
                                tid, header_segments[j]);
    } else {
      const auto k = static_cast<std::size_t>(entry);
      group = encode_data_group(false, body_cont++, k + 1 == body_segments.size(), static_cast<std::uint16_t>(k), tid,
                                body_segments[k]);
    }
    header_cont &= 0x0F;
    body_cont &= 0x0F;
    for (auto& p : encode_packets(group, packet_size, packet_counter)) packets.push_back(std::move(p));
  }
  return packets;
}

std::uint16_t name_transport_id(std::string_view name) {
  if (name == "bsr.bin") return static_cast<std::uint16_t>((g_report_counter.fetch_add(1) + 1) % 3);
  if (name.empty()) return 0;
  // Bytes after the 80th do not affect the id.
  const std::size_t f = std::min(name.size(), MAX_NAME_BYTES);
  std::uint32_t x = 0, y = 0;
  for (std::size_t i = 0; i < f; ++i) {
    const auto b = static_cast<unsigned char>(name[i]);
    x ^= b;
    // x ignores the order of the bytes, y depends on it. For "ab": x = 97 ^ 98 = 3, y = (97 + 98)
    // ^ 1 = 194, id = 256 * 194 + 3 = 49667. As i stays below 80, y stays below 256 and the id
    // fits 16 bits.
    y = ((y + b) % 256) ^ static_cast<std::uint32_t>(i);
  }
  std::uint32_t id = 256 * y + x;
  // 0 to 2 are the values given to reports, so a name that lands there is shifted by its length.
  if (id < 3) id += static_cast<std::uint32_t>(f);
  return static_cast<std::uint16_t>(id);
}

std::uint16_t new_transport_id(std::span<const std::uint16_t> in_use) {
  const std::set<std::uint16_t> used(in_use.begin(), in_use.end());
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  std::uint64_t state = (ns > 0 ? static_cast<std::uint64_t>(ns) : 0) ^ (g_seed_counter.fetch_add(1) << 40);
  for (int tries = 0; tries < (1 << 20); ++tries) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // Takes the upper bits of the state, since the low bits of such a generator repeat with short
    // periods. The remainder 0 to 65529 plus 3 gives 3 to 65532.
    const auto id = static_cast<std::uint16_t>((state >> 33) % 65530 + 3);
    if (!used.contains(id)) return id;
  }
  // Every id drawn was in use: take the first free one (3 when none is free).
  for (std::uint32_t id = 3; id <= 65532; ++id)
    if (!used.contains(static_cast<std::uint16_t>(id))) return static_cast<std::uint16_t>(id);
  return 3;
}

// ---- Receiving side ----

std::optional<std::uint64_t> BitReader::read(unsigned n) {
  std::uint64_t v = 0;
  const std::uint64_t total = std::uint64_t{bytes_.size()} * 8;
  for (unsigned i = 0; i < n; ++i) {
    if (pos_ >= total) return std::nullopt;
    // Bit 0 is the top bit of the first byte, matching BitWriter.
    v = (v << 1) | ((bytes_[pos_ / 8] >> (7 - pos_ % 8)) & 1);
    ++pos_;
  }
  return v;
}

bool BitReader::skip(std::uint64_t n) {
  const std::uint64_t total = std::uint64_t{bytes_.size()} * 8;
  // Comparing with what is left, rather than adding n to pos_, avoids overflow. A start position
  // past the end is refused too, and max keeps a failed skip from moving backwards.
  if (pos_ > total || n > total - pos_) {
    pos_ = std::max(pos_, total);
    return false;
  }
  pos_ += n;
  return true;
}

namespace {

// Checks one data group, files its segment under its transport id and tries to assemble that
// object. The result is an object only for the group that completes it.
std::optional<MotObject> decode_group(MotAssembler& rx, std::span<const std::uint8_t> group) {
  if (group.size() < 9 || !crc_ok(group)) return std::nullopt;
  const auto data = group.first(group.size() - 2);
  const std::uint8_t kind = data[0] & 0x3F;
  if (kind != 0x33 && kind != 0x34) return std::nullopt;
  const bool is_header = kind == 0x33;
  // Starts after the kind and continuity bytes; the continuity value is not checked.
  BitReader r(data, 16);
  if ((data[0] & 0x80) && !r.skip(16)) return std::nullopt;
  const auto last = r.read(1);
  const auto number = r.read(15);
  const auto reserved = r.read(3);
  const auto tid_flag = r.read(1);
  const auto li = r.read(4);
  if (!last || !number || !reserved || !tid_flag || !li || *tid_flag != 1 || *li < 2) return std::nullopt;
  const auto tid_value = r.read(16);
  // The length counts the two id bytes already read, so only the rest is skipped: nothing for a
  // length of 2.
  if (!tid_value || !r.skip(*li * 8 - 16)) return std::nullopt;
  const auto repetition = r.read(3);
  const auto size = r.read(13);
  if (!repetition || !size) return std::nullopt;
  const std::uint64_t start = r.position() / 8;
  // The claimed size is held against the bytes in front of the CRC. Each path so far has advanced
  // by whole bytes, so the division by 8 is exact.
  if (start > data.size() || *size > data.size() - start) return std::nullopt;
  const auto segment = data.subspan(start, *size);
  const auto tid = static_cast<std::uint16_t>(*tid_value);
  const auto seg = static_cast<std::uint16_t>(*number);

  if (!rx.current || *rx.current != tid) {
    // Delivered objects are kept until another id starts, so that repeats of the current one are
    // recognised and ignored.
    std::erase_if(rx.objects, [&](const auto& e) { return e.first != tid && e.second.delivered; });
    // Room for this id: at most MAX_OBJECTS held once it is in.
    const std::size_t keep = rx.objects.contains(tid) ? MAX_OBJECTS : MAX_OBJECTS - 1;
    while (rx.objects.size() > keep) {
      // rx.current still names the previous object here, and both it and the new id are spared.
      // Among the others the lowest id goes first, not the oldest.
      auto it = std::find_if(rx.objects.begin(), rx.objects.end(),
                             [&](const auto& e) { return e.first != tid && (!rx.current || e.first != *rx.current); });
      if (it == rx.objects.end()) break;
      rx.objects.erase(it);
    }
    rx.current = tid;
  }
  auto& o = rx.objects[tid];
  auto& segments = is_header ? o.header_segments : o.body_segments;
  const auto held = segments.find(seg);
  // Different bytes under a number already held mean that the id now carries another object, so
  // everything collected for it is dropped, delivered or not. `held` must not be used after that.
  if (held != segments.end() && !std::equal(held->second.begin(), held->second.end(), segment.begin(), segment.end())) {
    o = ObjectState{};
  } else if (o.delivered) {
    return std::nullopt;
  }
  (is_header ? o.header_segments : o.body_segments)[seg] = Bytes(segment.begin(), segment.end());
  if (*last == 1) (is_header ? o.header_last : o.body_last) = seg;
  return assemble_object(rx, tid);
}

}  // namespace

std::optional<MotObject> decode_data_group(MotAssembler& rx, std::span<const std::uint8_t> packet) {
  // A packet needs its flag byte, two CRC bytes and at least one more. The counters reflect this
  // check alone: a packet whose group is refused later still counts as ok.
  if (packet.size() <= 3 || !crc_ok(packet)) {
    ++rx.packets_bad;
    return std::nullopt;
  }
  ++rx.packets_ok;
  const std::size_t g = packet.size() - 3;
  const std::uint8_t b0 = packet[0];
  const bool first = b0 & 0x80, last = b0 & 0x40, padded = b0 & 0x08;
  const std::uint8_t counter = b0 & 7;
  std::span<const std::uint8_t> field;
  if (padded) {
    const std::size_t length = packet[1];
    // The length byte is itself one of the g bytes, so at most g - 1 can follow it.
    if (length >= g) return std::nullopt;
    field = packet.subspan(2, length);
  } else {
    field = packet.subspan(1, g);
  }

  if (first && last) return field.size() >= 9 ? decode_group(rx, field) : std::nullopt;

  // A data group spread over packets: first, then each next counter, up to the last.
  auto& part = rx.partial;
  // A new first packet replaces a group still being collected.
  if (first) {
    part.bytes.assign(field.begin(), field.end());
    part.next_counter = (counter + 1) & 7;
    part.open = true;
    return std::nullopt;
  }
  // A lost, repeated or out-of-order packet breaks the count, and the whole group is given up
  // until the next first packet. The size bound limits what a run without a last flag can collect.
  if (!part.open || counter != part.next_counter || part.bytes.size() + field.size() > MAX_GROUP_BYTES) {
    part = PartialGroup{};
    return std::nullopt;
  }
  part.bytes.insert(part.bytes.end(), field.begin(), field.end());
  part.next_counter = (counter + 1) & 7;
  if (!last) return std::nullopt;
  // The bytes are moved into a local before the reset, so the view handed to decode_group stays
  // valid.
  const Bytes group = std::move(part.bytes);
  part = PartialGroup{};
  return decode_group(rx, group);
}

std::optional<MotObject> assemble_object(MotAssembler& rx, std::uint16_t transport_id) {
  const auto it = rx.objects.find(transport_id);
  if (it == rx.objects.end()) return std::nullopt;
  auto& o = it->second;
  // The delivered flag makes sure an object is handed out once; the later repeats of its segments
  // end here or in decode_group.
  if (o.delivered || !o.body_last) return std::nullopt;
  const auto header = complete_header(o);
  if (!header) return std::nullopt;
  // The 28-bit size field can claim slightly more than segments can carry. Such an object is
  // erased with its segments, after which `o` and `it` are invalid.
  if (header->body_size > MAX_BODY_SIZE) {
    rx.objects.erase(it);
    return std::nullopt;
  }
  const std::uint16_t body_last = *o.body_last;
  const auto level = protection_level(header->content_name);
  if (level == 0) {
    if (!complete(o.body_segments, body_last)) return std::nullopt;
    auto bytes = concatenate(o.body_segments, body_last);
    // Fewer bytes than the header claims are refused; more are cut, which removes the zeros
    // segment_object may have added to the last segment.
    if (bytes.size() < header->body_size) return std::nullopt;
    bytes.resize(header->body_size);
    o.delivered = true;
    return MotObject{header->content_name, std::move(bytes), transport_id};
  }

  std::optional<std::size_t> segment_size;
  std::uint64_t received = 0;
  for (const auto& [number, bytes] : o.body_segments) {
    if (number > body_last) break;
    // Offsets are multiples of the full segment size. The last segment may be shorter, so its
    // length is not used.
    if (!segment_size && number != body_last) segment_size = bytes.size();
    received += bytes.size();
  }
  if (!segment_size) return std::nullopt;
  const std::uint64_t body_size = header->body_size;
  // Skips the decoder while too little has arrived, and does so before two buffers of the claimed
  // size are allocated. If the data length were 200, a body of 25500 bytes would need 20000
  // received.
  if (255 * received < body_size * drm_rs::data_length(level)) return std::nullopt;
  Bytes body(body_size, 0);
  Bytes erased(body_size, 1);
  for (const auto& [number, bytes] : o.body_segments) {
    if (number > body_last) break;
    // Clamping both ends to the body size keeps the copy inside the buffer. With segments of 64
    // and a body of 150, segment 2 starts at 128 and only 22 of its bytes are copied.
    const std::uint64_t offset = std::min<std::uint64_t>(std::uint64_t{number} * *segment_size, body_size);
    const std::uint64_t end = std::min<std::uint64_t>(offset + bytes.size(), body_size);
    std::copy_n(bytes.begin(), end - offset, body.begin() + static_cast<std::ptrdiff_t>(offset));
    std::fill(erased.begin() + static_cast<std::ptrdiff_t>(offset), erased.begin() + static_cast<std::ptrdiff_t>(end),
              0);
  }
  auto decoded = drm_rs::decode(body, erased, level);
  // The object stays undelivered, so the next new segment leads to another try.
  if (!decoded) return std::nullopt;
  o.delivered = true;
  return MotObject{drm_rs::restored_name(header->content_name, decoded->extension), std::move(decoded->bytes),
                   transport_id};
}

std::optional<std::pair<std::uint64_t, std::uint64_t>> current_progress(const MotAssembler& rx) {
  if (!rx.current) return std::nullopt;
  const auto it = rx.objects.find(*rx.current);
  if (it == rx.objects.end() || it->second.delivered || !it->second.body_last) return std::nullopt;
  const auto last = *it->second.body_last;
  std::uint64_t received = 0;
  // Segments numbered beyond the last one are held but not counted, so the first number never
  // exceeds the second.
  for (const auto& e : it->second.body_segments) received += e.first <= last;
  return std::pair<std::uint64_t, std::uint64_t>{received, std::uint64_t{last} + 1};
}

std::optional<MissingReport> current_missing_report(const MotAssembler& rx) {
  if (!rx.current) return std::nullopt;
  const auto it = rx.objects.find(*rx.current);
  if (it == rx.objects.end()) return std::nullopt;
  const auto& o = it->second;
  if (o.delivered || !o.body_last) return std::nullopt;
  MissingReport r;
  for (std::uint32_t s = 0; s <= *o.body_last; ++s)
    if (!o.body_segments.contains(static_cast<std::uint16_t>(s))) r.missing.push_back(s);
  // The size comes from a segment other than the last, which may be short. Without one there is no
  // report.
  const auto sized = std::find_if(o.body_segments.begin(), o.body_segments.end(),
                                  [&](const auto& e) { return e.first != *o.body_last; });
  if (r.missing.empty() || sized == o.body_segments.end()) return std::nullopt;
  r.segment_size = sized->second.size();
  if (const auto h = complete_header(o)) r.name = h->content_name;
  r.total = std::uint64_t{*o.body_last} + 1;
  r.transport_id = *rx.current;
  return r;
}

std::optional<ReceivedMap> current_received_map(const MotAssembler& rx) {
  if (!rx.current) return std::nullopt;
  const auto it = rx.objects.find(*rx.current);
  if (it == rx.objects.end()) return std::nullopt;
  const auto& o = it->second;
  // Until the last segment is known the map reaches only to the highest number held, so it can
  // grow from call to call.
  std::uint64_t n = 0;
  if (o.body_last) {
    n = std::uint64_t{*o.body_last} + 1;
  } else if (!o.body_segments.empty()) {
    n = std::uint64_t{o.body_segments.rbegin()->first} + 1;
  } else {
    return std::nullopt;
  }
  ReceivedMap m;
  // An object with outer protection can be delivered with segments still missing, so delivery
  // marks them all as received.
  m.received.assign(n, o.delivered ? 1 : 0);
  for (const auto& e : o.body_segments)
    if (e.first < n) m.received[e.first] = 1;
  if (const auto h = complete_header(o)) m.name = h->content_name;
  return m;
}

// ---- Re-send reports ----

Bytes build_bsr(const MissingReport& report) {
  std::string text = std::to_string(report.transport_id) + "\nH_OK\n" + std::to_string(report.segment_size) + "\n";
  const auto& m = report.missing;
  // Each run of consecutive numbers becomes first, -1, last. Missing 3, 4, 5, 9 is written as 3,
  // -1, 5, 9, and the list ends with -99. The numbers must be ascending, as current_missing_report
  // gives them.
  for (std::size_t i = 0; i < m.size();) {
    std::size_t j = i;
    while (j + 1 < m.size() && m[j + 1] == m[j] + 1) ++j;
    text += std::to_string(m[i]) + "\n";
    if (j > i) text += "-1\n" + std::to_string(m[j]) + "\n";
    i = j + 1;
  }
  text += "-99\n";
  return Bytes(text.begin(), text.end());
}

std::vector<std::string_view> collect_nonempty_lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (const auto piece : core::split(text, '\n')) {
    // The results are views into `text`, which must outlive them.
    const auto t = core::trim(piece);
    if (!t.empty()) out.push_back(t);
  }
  return out;
}

std::optional<BsrRequest> parse_bsr(std::span<const std::uint8_t> bytes) {
  std::string text = core::sanitize_utf8(as_text(bytes));
  std::erase(text, '\r');
  const auto lines = collect_nonempty_lines(text);
  if (lines.size() < 2 || lines[1] != "H_OK") return std::nullopt;
  const auto tid = parse_unsigned(lines[0], 65535);
  if (!tid) return std::nullopt;
  BsrRequest req{static_cast<std::uint16_t>(*tid), {}};
  std::optional<std::uint64_t> last;
  bool run = false;
  auto add = [&](std::uint64_t v) {
    // Overlapping runs could repeat numbers without end, so the list stops growing at
    // MAX_SEGMENTS.
    if (req.segments.size() < MAX_SEGMENTS) req.segments.push_back(v);
  };
  // Starts after the id, "H_OK" and the segment size; the size is not read.
  for (std::size_t i = 3; i < lines.size(); ++i) {
    const auto v = parse_signed(lines[i]);
    if (!v) return std::nullopt;
    if (*v == -99) break;
    // A negative number other than -99 marks a run. In 3, -1, 5 the marker is remembered, and
    // reading 5 adds 4 and then 5.
    if (*v < 0) {
      run = true;
      continue;
    }
    // Refusing large numbers here bounds the fill loop below as well.
    if (static_cast<std::uint64_t>(*v) >= MAX_SEGMENTS) return std::nullopt;
    const auto n = static_cast<std::uint64_t>(*v);
    if (run && last)
      for (std::uint64_t s = *last + 1; s < n && req.segments.size() < MAX_SEGMENTS; ++s) add(s);
    run = false;
    add(n);
    last = n;
  }
  if (req.segments.empty()) return std::nullopt;
  return req;
}

}  // namespace drm_mot
