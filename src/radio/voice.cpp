/*
 * Converts mono float samples to an Ogg Opus file held in memory and back. Encoding resamples to
 * 16 kHz, removes the mean, scales, codes fixed frames and hands the packets to write_ogg_page,
 * where libogg builds lacing values and checksums. Decoding and the duration query share
 * read_ogg_packets, a direct parser that does not go through libogg; both take the pre-skip from
 * the first packet and the end of the sound from the last granule position. Those two numbers
 * count 48 kHz samples although the coding runs at 16 kHz, hence the factor 3 in the encoder.
 */
#include "radio/voice.hpp"

#include <fmt/format.h>
#include <ogg/ogg.h>
#include <opus.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <memory>

#include "dsp/lowpass.hpp"

namespace voice {

namespace {

constexpr const char* kTooShort = "Message trop court (moins d’une demi-seconde).";
constexpr const char* kNothingRecorded = "Aucun son enregistré : vérifier le micro choisi.";
constexpr const char* kUnreadable = "Fichier Ogg illisible.";
constexpr const char* kNotOpus = "Ce fichier Ogg n’est pas un message Opus.";
// Ogg's mark for a page on which no packet ends, so it must not replace the last real position.
constexpr std::uint64_t kNoGranule = ~std::uint64_t{0};
// The fixed part of a page header, ending with the segment count at byte 26; the lacing table
// follows it.
constexpr std::size_t kPageHeader = 27;
// 8 bytes of magic, version, channel count, 2 of pre-skip, 4 of rate, 2 of gain and the mapping
// family: 19.
constexpr std::size_t kHeadLength = 19;

std::string codec_error(int code) { return fmt::format("Codec Opus : erreur {}", code); }

// Lowest byte first, whatever the machine's byte order: 16000 (0x3E80) in 4 bytes gives 80 3E 00
// 00.
void put_le(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Reads from the highest byte down. The caller must have checked that the bytes exist.
std::uint64_t get_le(const std::uint8_t* p, int bytes) {
  std::uint64_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

Bytes identification_header(std::uint16_t pre_skip) {
  Bytes head{'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1};
  put_le(head, pre_skip, 2);
  put_le(head, kCodingRate, 4);
  put_le(head, 0, 2);  // output gain
  head.push_back(0);   // channel mapping family
  return head;
}

Bytes comment_header() {
  Bytes tags{'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
  put_le(tags, kVendor.size(), 4);
  tags.insert(tags.end(), kVendor.begin(), kVendor.end());
  put_le(tags, 0, 4);  // user comments
  return tags;
}

// One lacing value per full 255 bytes plus a closing one below 255. A packet of 510 bytes needs
// three (255, 255, 0), since the 0 is what ends it.
std::size_t lacing_count(const Bytes& packet) { return packet.size() / 255 + 1; }

struct EncoderDeleter {
  void operator()(OpusEncoder* e) const { opus_encoder_destroy(e); }
};
struct DecoderDeleter {
  void operator()(OpusDecoder* d) const { opus_decoder_destroy(d); }
};

// x·g·32767 clamped and truncated toward zero; NaN (from an infinite input) is 0.
std::int16_t to_pcm(float x, float gain) {
  const float v = x * gain * 32767.0f;
  // Must come before the clamp, which lets NaN through: converting NaN to an integer is undefined
  // behaviour.
  if (std::isnan(v)) return 0;
  return static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pages

void write_ogg_page(Bytes& out, std::uint8_t header_type, std::uint64_t granule, std::uint32_t sequence,
                    std::span<const Bytes> packets) {
  ogg_stream_state os;
  if (ogg_stream_init(&os, static_cast<int>(kSerial)) != 0) return;
  // The stream state is new on each call, so the page number and first-page flag have to be set by
  // hand for successive calls to form one stream.
  os.pageno = sequence;
  os.b_o_s = (header_type & 0x02) ? 0 : 1;  // 0: the next page is the stream's first
  for (std::size_t i = 0; i < packets.size(); ++i) {
    ogg_packet op{};
    // The cast only satisfies libogg's non-const field; ogg_stream_packetin copies the bytes.
    op.packet = const_cast<unsigned char*>(packets[i].data());
    op.bytes = static_cast<long>(packets[i].size());
    op.granulepos = static_cast<ogg_int64_t>(granule);  // the page takes its last packet's
    op.e_o_s = (i + 1 == packets.size() && (header_type & 0x04)) ? 1 : 0;
    op.packetno = static_cast<ogg_int64_t>(i);
    ogg_stream_packetin(&os, &op);
  }
  // A fill beyond any page: the page closes only at 255 lacing values or when the packets end.
  ogg_page page;
  while (ogg_stream_flush_fill(&os, &page, INT_MAX) != 0) {
    // The page points into memory owned by the stream state, so it is copied before the next flush
    // or the clear.
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
  }
  ogg_stream_clear(&os);
}

std::optional<OggPackets> read_ogg_packets(std::span<const std::uint8_t> bytes) {
  OggPackets result;
  // Lives across pages: a packet whose last lacing value on a page is 255 continues on the next
  // one. A packet still open at the end is dropped.
  Bytes current;
  std::size_t offset = 0;
  // The subtraction cannot wrap, because offset only takes values already checked against the
  // size.
  while (bytes.size() - offset >= kPageHeader) {
    const std::uint8_t* page = bytes.data() + offset;
    if (std::memcmp(page, "OggS", 4) != 0) return std::nullopt;
    const std::uint64_t granule = get_le(page + 6, 8);
    if (granule != kNoGranule) result.last_granule = granule;
    const std::size_t segments = page[26];
    std::size_t data = offset + kPageHeader + segments;
    if (data > bytes.size()) return std::nullopt;
    for (std::size_t s = 0; s < segments; ++s) {
      const std::size_t v = page[kPageHeader + s];
      // Compared with what remains, after the lacing table itself was found to fit, so neither
      // read passes the end.
      if (v > bytes.size() - data) return std::nullopt;
      current.insert(current.end(), bytes.begin() + static_cast<std::ptrdiff_t>(data),
                     bytes.begin() + static_cast<std::ptrdiff_t>(data + v));
      data += v;
      // A value below 255 closes the packet: 600 bytes arrive as 255, 255, 90.
      if (v < 255) {
        result.packets.push_back(std::move(current));
        current = Bytes{};
      }
    }
    offset = data;
  }
  // Callers rely on this when they use packets.front() without a test.
  if (result.packets.empty()) return std::nullopt;
  return result;
}

// ---------------------------------------------------------------------------------------------
// Resampling

std::vector<float> resample(std::span<const float> samples, std::uint32_t from, std::uint32_t to) {
  if (from == to) return {samples.begin(), samples.end()};
  if (from == 0 || to == 0) return {};
  const std::size_t n = samples.size();
  const bool lower = to < from;
  std::vector<float> taps;
  // Content above half the new rate would otherwise fold back as aliasing. From 48000 to 16000 the
  // cutoff passed is 0.15.
  if (lower) taps = dsp::blackman_lowpass(32.0, 0.45 * static_cast<double>(to) / static_cast<double>(from), 65);

  // y(j): the filtered signal (input outside 0 … n − 1 counting as 0), or the input itself.
  auto y = [&](std::size_t j) -> float {
    if (!lower) return samples[j];
    // The window is centred on j, so the filter adds no delay. At j = 10, k0 is 22 and reads
    // sample 0; at j = n − 1, k1 is 33 and the last read is sample n − 1.
    const std::ptrdiff_t first = static_cast<std::ptrdiff_t>(j) - 32;
    const std::size_t k0 = first < 0 ? static_cast<std::size_t>(-first) : 0;
    const std::size_t k1 = std::min<std::size_t>(65, n + 32 - j);
    float sum = 0.0f;
    for (std::size_t k = k0; k < k1; ++k)
      sum += taps[k] * samples[static_cast<std::size_t>(first + static_cast<std::ptrdiff_t>(k))];
    return sum;
  };

  const double r = static_cast<double>(from) / static_cast<double>(to);
  const auto m = static_cast<std::size_t>(std::floor(static_cast<double>(n) / r));
  std::vector<float> out;
  out.reserve(m);
  // From 44100 to 32000 the step is about 1.38: output 0 uses y(0) and y(1), output 1 uses y(1)
  // and y(2), so one 65-tap sum is saved.
  std::size_t held_index = SIZE_MAX;  // the last y computed, reused when the next output needs it
  float held = 0.0f;
  auto y_at = [&](std::size_t j) {
    if (j != held_index) {
      held = y(j);
      held_index = j;
    }
    return held;
  };
  for (std::size_t i = 0; i < m; ++i) {
    const double t = static_cast<double>(i) * r;
    const auto k = static_cast<std::size_t>(t);
    if (k >= n) break;
    const float a = y_at(k);
    // The last input sample has no right neighbour, so its value is held.
    const float b = k + 1 < n ? y_at(k + 1) : a;
    out.push_back(a + (b - a) * static_cast<float>(t - static_cast<double>(k)));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Encoding and decoding

core::Result<Bytes> encode_message(std::span<const float> samples, std::uint32_t rate, std::int32_t bitrate) {
  // A rate of 0 (a recorder that never knew its device) would pass the length test below.
  if (rate == 0) return core::fail(kNothingRecorded);
  // Measured at the input rate, before any resampling: 48000 Hz needs at least 24000 samples.
  if (samples.size() < (rate >> 1)) return core::fail(kTooShort);
  std::vector<float> x = resample(samples, rate, kCodingRate);
  const std::size_t n = x.size();
  if (n == 0) return core::fail(kNothingRecorded);
  double total = 0.0;
  for (const float v : x) total += v;
  const auto mean = static_cast<float>(total / static_cast<double>(n));
  float peak = 0.0f;
  // The mean goes first, so that a constant offset neither passes for sound nor lowers the gain.
  for (float& v : x) {
    v -= mean;
    peak = std::max(peak, std::fabs(v));
  }
  // Also keeps the division by the peak below away from zero.
  if (peak < kSilence) return core::fail(kNothingRecorded);

  int error = 0;
  std::unique_ptr<OpusEncoder, EncoderDeleter> encoder(
      opus_encoder_create(kCodingRate, 1, OPUS_APPLICATION_VOIP, &error));
  if (!encoder || error != 0) return core::fail(codec_error(error));
  opus_encoder_ctl(encoder.get(), OPUS_SET_BITRATE(bitrate));
  opus_encoder_ctl(encoder.get(), OPUS_SET_COMPLEXITY(10));
  opus_encoder_ctl(encoder.get(), OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
  opus_int32 lookahead = 0;
  opus_encoder_ctl(encoder.get(), OPUS_GET_LOOKAHEAD(&lookahead));
  const std::size_t look = lookahead > 0 ? static_cast<std::size_t>(lookahead) : 0;

  // A peak of 0.3 gets gain 3 and reaches 0.9; a peak of 0.01 would need 90, is held to 30 and
  // reaches 0.3, so faint noise is not blown up.
  const float gain = std::min(kLevelTarget / peak, kLargestGain);
  // Rounded up, with room for the encoder's delay, so the last real sample still comes out. With
  // 8000 samples and a lookahead of 104 this gives 9 frames; the rest of pcm stays zero.
  const std::size_t frames = (n + look + kFrame - 1) / kFrame;
  std::vector<opus_int16> pcm(frames * kFrame, 0);
  for (std::size_t i = 0; i < n; ++i) pcm[i] = to_pcm(x[i], gain);

  std::vector<Bytes> packets;
  packets.reserve(frames);
  unsigned char buffer[kPacketBuffer];
  for (std::size_t f = 0; f < frames; ++f) {
    const opus_int32 length = opus_encode(encoder.get(), pcm.data() + f * kFrame, static_cast<int>(kFrame), buffer,
                                          static_cast<opus_int32>(kPacketBuffer));
    if (length < 0) return core::fail(codec_error(length));
    packets.emplace_back(buffer, buffer + length);
  }
  encoder.reset();

  // The lookahead is in 16 kHz samples, the header field in 48 kHz ones: 104 becomes 312.
  const auto pre_skip = static_cast<std::uint16_t>(3 * look);
  Bytes out;
  // The Ogg mapping of Opus wants each of these two headers on pages of its own, before any audio;
  // audio pages therefore start at sequence 2.
  write_ogg_page(out, 0x02, 0, 0, std::vector<Bytes>{identification_header(pre_skip)});
  write_ogg_page(out, 0x00, 0, 1, std::vector<Bytes>{comment_header()});

  // Lets a decoder cut the padding: 8000 samples and a pre-skip of 312 give 24312, while the 9
  // frames hold 25920.
  const std::uint64_t final_granule = 3 * static_cast<std::uint64_t>(n) + pre_skip;
  std::uint32_t sequence = 2;
  std::size_t first = 0;
  // Each pass fills one page up to the lacing limit, so write_ogg_page does not split it and the
  // sequence stays in step. A packet of at most 1500 bytes needs 6 values at most, so a pass takes
  // at least one.
  while (first < packets.size()) {
    std::size_t end = first, lacing = 0;
    while (end < packets.size() && lacing + lacing_count(packets[end]) <= 255) lacing += lacing_count(packets[end++]);
    const bool last = end == packets.size();
    const std::uint64_t granule = last ? final_granule : std::min<std::uint64_t>(kGranuleStep * end, final_granule);
    write_ogg_page(out, last ? 0x04 : 0x00, granule, sequence++,
                   std::span<const Bytes>(packets.data() + first, end - first));
    first = end;
  }
  return out;
}

core::Result<std::vector<float>> decode_message(std::span<const std::uint8_t> bytes) {
  auto read = read_ogg_packets(bytes);
  if (!read) return core::fail(kUnreadable);
  const Bytes& head = read->packets.front();
  if (head.size() < kHeadLength || std::memcmp(head.data(), "OpusHead", 8) != 0) return core::fail(kNotOpus);
  const std::uint64_t pre_skip = get_le(head.data() + 10, 2);
  const std::uint64_t granule = read->last_granule;
  // What is kept ends at the last granule position: nothing beyond it is decoded.
  const std::uint64_t wanted =
      granule > pre_skip ? pre_skip + std::min<std::uint64_t>(granule - pre_skip, kLongestDecode) : 0;

  int error = 0;
  std::unique_ptr<OpusDecoder, DecoderDeleter> decoder(opus_decoder_create(kDecodingRate, 1, &error));
  if (!decoder || error != 0) return core::fail(codec_error(error));

  std::vector<float> decoded;
  // The pre-skip has 16 bits, so the reservation stays bounded whatever granule the file claims.
  decoded.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(wanted, kLongestDecode + 65536)));
  opus_int16 buffer[kDecodeBuffer];
  // Packets 0 and 1 are the two headers; audio starts at 2.
  for (std::size_t p = 2; p < read->packets.size() && decoded.size() < wanted; ++p) {
    const Bytes& packet = read->packets[p];
    const int got = opus_decode(decoder.get(), packet.data(), static_cast<opus_int32>(packet.size()), buffer,
                                static_cast<int>(kDecodeBuffer), 0);
    // A packet that fails to decode adds nothing, and decoding goes on with the next.
    if (got <= 0) continue;
    for (int i = 0; i < got; ++i) decoded.push_back(static_cast<float>(buffer[i]) * (1.0f / 32768.0f));
  }
  decoder.reset();

  const std::size_t n = decoded.size();
  // No sound after the pre-skip is an empty success, not an error.
  if (n <= pre_skip || granule <= pre_skip) return std::vector<float>{};
  // The last packet is decoded whole and may overshoot: of 25920 samples with pre-skip 312 and
  // granule 24312, 24000 are kept.
  const std::size_t keep =
      static_cast<std::size_t>(std::min<std::uint64_t>({n - pre_skip, granule - pre_skip, kLongestDecode}));
  return std::vector<float>(decoded.begin() + static_cast<std::ptrdiff_t>(pre_skip),
                            decoded.begin() + static_cast<std::ptrdiff_t>(pre_skip + keep));
}

// Works from the page headers and first packet, without decoding: granule 24312 and pre-skip 312
// give 0.5 s.
std::optional<float> message_seconds(std::span<const std::uint8_t> bytes) {
  auto read = read_ogg_packets(bytes);
  if (!read || read->packets.front().size() <= 18) return std::nullopt;
  const std::uint64_t pre_skip = get_le(read->packets.front().data() + 10, 2);
  const std::uint64_t samples = read->last_granule > pre_skip ? read->last_granule - pre_skip : 0;
  return static_cast<float>(samples) / static_cast<float>(kDecodingRate);
}

}  // namespace voice
