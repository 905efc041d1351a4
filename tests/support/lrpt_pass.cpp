/*
 * Carries test pictures through packets, frames, coding and modulation into an IQ WAV file, and
 * records when each frame was sent and which frames hold each packet. generate_pass drives the
 * chain: it prepares all channel bits in memory, then streams the modulated samples through
 * IqWavWriter piece by piece. The writer puts down a provisional header first and must be closed
 * to get the real sizes. The same header and sample coding functions also serve WAVs built in
 * memory, and quality_pass prepares ready-made specifications for generate_pass.
 */
#include "support/lrpt_pass.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <stdexcept>

#include "support/lrpt_code.hpp"
#include "support/lrpt_frames.hpp"

namespace test_support::lrpt {

namespace {

std::uint16_t sample_bits(WavSamples f) {
  switch (f) {
    case WavSamples::U8: return 8;
    case WavSamples::Int16: return 16;
    case WavSamples::Int24: return 24;
    case WavSamples::Int32:
    case WavSamples::Float32: return 32;
    case WavSamples::Float64: return 64;
  }
  return 16;
}

bool is_float(WavSamples f) { return f == WavSamples::Float32 || f == WavSamples::Float64; }

// Writes the low bytes first and drops the higher ones, so a sign-extended negative value comes
// out as two's complement of the requested width: -1 in 3 bytes is FF FF FF.
void put(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void put_id(std::vector<std::uint8_t>& out, const char* id) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(id[i]));
}

}  // namespace

std::vector<std::uint8_t> wav_header(const WavLayout& l, std::uint64_t data_bytes) {
  const std::uint16_t bits = sample_bits(l.samples);
  const std::uint16_t align = static_cast<std::uint16_t>(l.channels * bits / 8);
  std::vector<std::uint8_t> h;
  // The RIFF size leaves out the first 8 bytes of the file. For 100 data bytes in a plain RIFF it
  // is 4 + 8 + 16 + 8 + 100 = 136, with a 44-byte header in front of the data.
  const std::uint64_t riff = 4 + (l.rf64 ? 8 + 28 : 0) + 8 + 16 + 8 + data_bytes + (data_bytes & 1);
  put_id(h, l.rf64 ? "RF64" : "RIFF");
  // RF64 puts 0xFFFFFFFF in the 32-bit size fields and carries the true sizes in ds64. A plain
  // RIFF size that does not fit saturates at the same value.
  put(h, l.rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(std::min<std::uint64_t>(riff, 0xFFFFFFFFu)), 4);
  put_id(h, "WAVE");
  if (l.rf64) {
    put_id(h, "ds64");
    put(h, 28, 4);
    put(h, riff, 8);
    put(h, data_bytes, 8);
    // The sample count is in whole frames of all channels; a layout with zero channels has an
    // align of 0 and must not divide by it.
    put(h, align ? data_bytes / align : 0, 8);
    put(h, 0, 4);
  }
  put_id(h, "fmt ");
  put(h, 16, 4);
  put(h, is_float(l.samples) ? 3 : 1, 2);
  put(h, l.channels, 2);
  put(h, l.rate, 4);
  put(h, std::uint64_t{l.rate} * align, 4);
  put(h, align, 2);
  put(h, bits, 2);
  put_id(h, "data");
  put(h,
      l.rf64 ? 0xFFFFFFFFu
             : l.declared_data.value_or(static_cast<std::uint32_t>(std::min<std::uint64_t>(data_bytes, 0xFFFFFFFFu))),
      4);
  return h;
}

void append_samples(std::vector<std::uint8_t>& out, std::span<const float> samples, WavSamples f) {
  const auto integer = [](double x, int bits) {
    const double full = std::ldexp(1.0, bits - 1);
    // Full scale is asymmetric: at 16 bits, -1.0 gives -32768 while +1.0 would give 32768 and is
    // clipped to 32767.
    return static_cast<std::int64_t>(std::clamp(std::round(x * full), -full, full - 1));
  };
  for (const float x : samples) switch (f) {
      // 8-bit WAV samples are unsigned, so -1.0, 0.0 and +1.0 become 0, 128 and 255.
      case WavSamples::U8: out.push_back(static_cast<std::uint8_t>(integer(x, 8) + 128)); break;
      case WavSamples::Int16: put(out, static_cast<std::uint64_t>(integer(x, 16)), 2); break;
      case WavSamples::Int24: put(out, static_cast<std::uint64_t>(integer(x, 24)), 3); break;
      case WavSamples::Int32: put(out, static_cast<std::uint64_t>(integer(x, 32)), 4); break;
      case WavSamples::Float32: put(out, std::bit_cast<std::uint32_t>(x), 4); break;
      case WavSamples::Float64: put(out, std::bit_cast<std::uint64_t>(static_cast<double>(x)), 8); break;
    }
}

std::vector<std::uint8_t> wav_bytes(const WavLayout& layout, std::span<const float> interleaved) {
  std::vector<std::uint8_t> data;
  append_samples(data, interleaved, layout.samples);
  auto out = wav_header(layout, data.size());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

IqWavWriter::IqWavWriter(const std::filesystem::path& path, WavLayout layout, double scale)
    : out_(path, std::ios::binary | std::ios::trunc), layout_(layout), scale_(scale) {
  if (!out_) throw std::runtime_error("cannot write " + path.string());
  layout_.channels = 2;
  // Reserves the header's space. Its length depends on rf64 alone, which does not change
  // afterwards, so close can overwrite it without touching the samples.
  const auto header = wav_header(layout_, 0);
  out_.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
}

void IqWavWriter::write(std::span<const std::complex<float>> samples) {
  // Both buffers are members so that their capacity is reused from one piece to the next.
  interleaved_.clear();
  for (const auto s : samples) {
    interleaved_.push_back(static_cast<float>(s.real() * scale_));
    interleaved_.push_back(static_cast<float>(s.imag() * scale_));
  }
  bytes_.clear();
  append_samples(bytes_, interleaved_, layout_.samples);
  out_.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
  data_bytes_ += bytes_.size();
}

// Call it once after the last write. Until then the header still describes an empty data chunk,
// unless declared_data overrides that size.
void IqWavWriter::close() {
  const auto header = wav_header(layout_, data_bytes_);
  out_.seekp(0);
  out_.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  out_.close();
}

std::vector<ChannelPicture> test_pictures(std::size_t strips, std::uint64_t seed) {
  std::vector<ChannelPicture> out;
  // One generator runs through all three channels in turn, so a picture depends on the seed and on
  // the pixels drawn before it.
  std::mt19937_64 gen(seed);
  const std::uint16_t apids[] = {64, 65, 68};
  for (std::size_t c = 0; c < 3; ++c) {
    ChannelPicture p{.apid = apids[c], .pixels = std::vector<std::uint8_t>(strips * 8 * WIDTH), .quality = 80};
    std::uniform_int_distribution<int> texture(-12, 12);
    for (std::size_t y = 0; y < strips * 8; ++y)
      for (std::size_t x = 0; x < WIDTH; ++x) {
        double v = 110.0 + 60.0 * std::sin(static_cast<double>(x) / (37.0 + 11.0 * c)) *
                               std::cos(static_cast<double>(y) / (23.0 + 5.0 * c));
        // Bars are 196 pixels wide with a period of 784, and each channel shifts them by one bar:
        // channel 0 starts one at x = 0, channel 1 at x = 588.
        if ((x / 196 + c) % 4 == 0) v += 50.0;  // bars
        v += texture(gen);
        p.pixels[y * WIDTH + x] = static_cast<std::uint8_t>(std::clamp(v, 1.0, 254.0));
      }
    out.push_back(std::move(p));
  }
  return out;
}

GeneratedPass generate_pass(const PassSpec& spec, const std::filesystem::path& path) {
  static const JpegTables tables = turbojpeg_tables();
  constexpr std::size_t frame_bits = 8 * 1024;
  GeneratedPass out;
  out.pass = encode_pass(spec.channels, spec.packets, tables);
  std::vector<SpacePacket> packets;
  for (const auto& p : out.pass.packets) packets.push_back(p.packet);
  const auto zones = pack_packets(packets);

  // The clock error changes how many symbols fit into signal_s, so the frame count has to use the
  // shifted rate.
  const double symbol_rate = spec.modulation.symbol_rate * (1.0 + spec.channel.clock_ppm * 1e-6);
  std::size_t frames = zones.size();
  // The rate-1/2 code doubles the bits and a symbol carries two, so a frame's 8192 bits take 8192
  // symbols. At 72000 symbols per second, 16 s hold 140.6 frames, cut to 140.
  if (spec.signal_s > 0.0) frames = static_cast<std::size_t>(spec.signal_s * symbol_rate / frame_bits);

  std::vector<std::uint8_t> bits;
  bits.reserve(frames * frame_bits);
  for (std::size_t f = 0; f < frames; ++f) {
    const auto counter = static_cast<std::uint32_t>(f & 0xFFFFFF);
    // Zone f travels in frame f. Zones past the frame count are not sent, and frames past the last
    // zone are fill.
    const bool image = f < zones.size();
    append_bits(bits, image ? cadu({.counter = counter, .zone = zones[f]}) : fill_cadu(counter));
    out.frames.push_back({.vcid = static_cast<std::uint8_t>(image ? 5 : 63)});
  }
  if (spec.nrz_m) {
    std::uint8_t level = 0;
    bits = nrz_m(bits, level);
  }
  ConvEncoder encoder;
  const auto channel_bits = encode(encoder, bits);
  bits = {};

  // Packet i holds the zone bytes [offset, offset + size).
  std::uint64_t offset = 0;
  // A first packet of 900 bytes spans frames 0 and 1, since (0 + 899) / 882 = 1. The offset
  // advances even for packets left out because their last frame was cut.
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const std::uint64_t size = serialise(packets[i]).size();
    const std::size_t first = offset / ZONE, last = (offset + size - 1) / ZONE;
    offset += size;
    if (last < frames) out.packets.push_back({.index = i, .first_frame = first, .last_frame = last});
  }

  // Samples scaled so that each rail's RMS is 0.2 of full scale.
  const auto& m = spec.modulation;
  // Signal power over both rails, raised by the noise across the whole sample rate: at 250000
  // samples and 72000 symbols per second and 10 dB the factor is 1 + 250000 / 720000, about 1.35.
  // Without noise the scale is simply 0.2 / amplitude.
  double power = 2.0 * m.amplitude * m.amplitude;
  if (spec.channel.es_n0_db)
    power *= 1.0 + m.sample_rate / (m.symbol_rate * std::pow(10.0, *spec.channel.es_n0_db / 10.0));
  const double scale = 0.2 / std::sqrt(power / 2.0);
  IqWavWriter writer(path, {.samples = spec.samples, .rate = static_cast<std::uint32_t>(m.sample_rate)}, scale);
  std::uint64_t written = 0;
  out.signal = modulate_stream(channel_bits, m, spec.channel, [&](std::span<const std::complex<float>> piece) {
    writer.write(piece);
    written += piece.size();
  });
  writer.close();
  out.end_s = static_cast<double>(written) / m.sample_rate;
  for (std::size_t f = 0; f < out.frames.size(); ++f) {
    // Times come from the modulator's reported start and symbol rate, so they include the lead and
    // the clock error. Each frame ends where the next begins.
    const double first = out.signal.first_symbol_s + static_cast<double>(f * frame_bits) / out.signal.symbol_rate;
    out.frames[f].start_s = first;
    out.frames[f].end_s = first + static_cast<double>(frame_bits) / out.signal.symbol_rate;
  }
  return out;
}

QualityPass quality_pass(bool oqpsk, double es_n0_db, bool tracking, std::uint64_t seed) {
  constexpr double seconds = 16.0, lead = 1.0;
  // 16 s ask for 25 strips; generate_pass cuts the frames or adds fill to reach the signal length.
  QualityPass q{.spec = {.channels = test_pictures(static_cast<std::size_t>(seconds * 1.5) + 1, seed),
                         .signal_s = seconds,
                         .modulation = {.sample_rate = 250000, .oqpsk = oqpsk},
                         .channel = {.phase_rad = 1.3,
                                     .offset_hz = 5000.0,
                                     .doppler_peak_hz = 3000.0,
                                     .doppler_rate_hz_s = 50.0,
                                     .doppler_centre_s = seconds / 2,
                                     .clock_ppm = 50.0,
                                     .es_n0_db = tracking ? 12.0 : es_n0_db,
                                     .lead_s = lead,
                                     .tail_s = 0.2,  // the receiver's filters still hold the last symbols
                                     .seed = seed}},
                .counted_from_s = lead + 2.0};
  if (tracking) {
    // The noise is set for 12 dB and the signal then drops by the difference: a target of 4 dB
    // takes an 8 dB fade. Its 1000 s outlast the 16 s of signal, and counting starts at 5.1 s, one
    // ramp length after the fade begins.
    q.spec.channel.fade = Fade{.start_s = lead + 4.0, .duration_s = 1000.0, .depth_db = 12.0 - es_n0_db, .ramp_s = 0.1};
    q.counted_from_s = lead + 4.1;
  }
  return q;
}

}  // namespace test_support::lrpt
