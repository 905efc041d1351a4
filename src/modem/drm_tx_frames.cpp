/*
 * Builds the audio samples of one transmission. modulate_object protects the file with the outer
 * code, cuts it into packets, then for each packet codes the data cells, spreads them over frames,
 * adds the FAC and pilot cells and synthesises the symbols. Packet and frame numbers are the same,
 * which ties together the ring of coded packets, the three-frame cycle of fac_bits and the padding
 * done by frame_packets. One Synthesiser serves the whole signal and carries the phase of the
 * frequency shift from symbol to symbol, so frames have to be produced in order.
 */
#include "modem/drm_tx_frames.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "modem/drm_fec.hpp"
#include "modem/drm_mot.hpp"
#include "modem/drm_rs.hpp"
#include "modem/turbo_fec.hpp"

namespace drm_tx {

namespace {

using Cell = std::complex<float>;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t LABEL_BYTES = 9;
constexpr std::size_t CELL_INTERLEAVER_T0 = 5;
// 350 Hz at 48 kHz repeats exactly every 960 samples (7 turns).
constexpr std::size_t SHIFT_PERIOD = 960;

// Writes the most significant bit first: value 1 in width 2 gives 0, 1. Bits of value above width
// are dropped.
void put_bits(std::vector<std::uint8_t>& bits, std::uint64_t value, unsigned width) {
  for (unsigned i = width; i-- > 0;) bits.push_back(static_cast<std::uint8_t>((value >> i) & 1u));
}

// Missing bits stay 0 and surplus bytes are cut. segment_size rounds down to whole bytes, so even
// a full packet can leave a few zero bits at the end.
std::vector<std::uint8_t> bytes_to_bits(std::span<const std::uint8_t> bytes, std::size_t count) {
  std::vector<std::uint8_t> bits(count, 0);
  const std::size_t n = std::min(count, bytes.size() * 8);
  for (std::size_t i = 0; i < n; ++i) bits[i] = static_cast<std::uint8_t>((bytes[i / 8] >> (7 - i % 8)) & 1u);
  return bits;
}

// Channel coding of one packet into the N data cells of a frame: the convolutional plan or the
// fast-mode code, built once per transmission.
class PacketCoder {
 public:
  PacketCoder(const DrmTxParams& params, std::size_t cells) : turbo_(params.turbo) {
    if (turbo_)
      ldpc_ = turbo_fec::LdpcCode::create(cells, static_cast<std::uint64_t>(qam(params)) + 1, params.rate);
    else
      plan_ = drm_fec::msc_plan(qam(params), params.protection ? 1 : 0, cells);
  }

  std::vector<Cell> encode(std::span<const std::uint8_t> packet) const {
    if (!turbo_) return drm_fec::scramble_and_encode(plan_, bytes_to_bits(packet, plan_.info_bits()));
    auto bits = bytes_to_bits(packet, ldpc_.k());
    // Dispersal has to come before encoding so that the code's parity covers the dispersed bits;
    // the other path leaves scrambling to scramble_and_encode.
    drm_fec::disperse(bits);
    return turbo_fec::encode(ldpc_, bits);
  }

 private:
  bool turbo_;
  drm_fec::CodingPlan plan_;
  turbo_fec::LdpcCode ldpc_;
};

// Direct OFDM synthesis: one table of fft_len values e^(j2πkt/fft_len) per carrier, summed
// carrier by carrier over the symbol (the loop over t vectorises), then the cyclic prefix and the
// phase-continuous 350 Hz shift.
class Synthesiser {
 public:
  Synthesiser(const drm_cells::CellPlan& plan, double gain)
      : n_(plan.fft_len), guard_(plan.guard_len), carriers_(plan.carriers()), gain_(static_cast<float>(gain)) {
    re_.resize(carriers_ * n_);
    im_.resize(carriers_ * n_);
    for (std::size_t c = 0; c < carriers_; ++c) {
      const auto k = static_cast<std::uint64_t>(plan.kmin + static_cast<std::int32_t>(c));
      for (std::size_t t = 0; t < n_; ++t) {
        // k·t reduced first keeps the angle exact.
        const double a = 2.0 * std::numbers::pi * static_cast<double>((k * t) % n_) / static_cast<double>(n_);
        re_[c * n_ + t] = static_cast<float>(std::cos(a));
        im_[c * n_ + t] = static_cast<float>(std::sin(a));
      }
    }
    for (std::size_t m = 0; m < SHIFT_PERIOD; ++m) {
      const double a = 2.0 * std::numbers::pi * CARRIER_ZERO_HZ * static_cast<double>(m) / drm_cells::SAMPLE_RATE;
      cos_[m] = static_cast<float>(std::cos(a));
      sin_[m] = static_cast<float>(std::sin(a));
    }
    vr_.resize(n_);
    vi_.resize(n_);
  }

  // One symbol's cells (carrier kmin first) appended as fft_len + guard_len samples.
  void symbol(std::span<const Cell> z, std::vector<float>& out) {
    // The sums are members reused by each call, so the previous symbol has to be cleared out
    // first.
    std::fill(vr_.begin(), vr_.end(), 0.0f);
    std::fill(vi_.begin(), vi_.end(), 0.0f);
    float* __restrict vr = vr_.data();
    float* __restrict vi = vi_.data();
    for (std::size_t c = 0; c < carriers_; ++c) {
      const float zr = z[c].real(), zi = z[c].imag();
      if (zr == 0.0f && zi == 0.0f) continue;
      const float* __restrict er = re_.data() + c * n_;
      const float* __restrict ei = im_.data() + c * n_;
      for (std::size_t t = 0; t < n_; ++t) {
        vr[t] += zr * er[t] - zi * ei[t];
        vi[t] += zr * ei[t] + zi * er[t];
      }
    }
    for (std::size_t u = 0; u < n_ + guard_; ++u) {
      // The first guard_ samples repeat the end of the symbol: with n_ = 1024 and guard_ = 256, u
      // = 0 reads t = 768, u = 255 reads 1023 and u = 256 starts again at 0. Adding n_ before
      // subtracting keeps the unsigned value from wrapping.
      const std::size_t t = (u + n_ - guard_) % n_;
      const std::size_t m = phase_;
      // Only the real part of the shifted complex sample is put out.
      out.push_back(gain_ * (vr[t] * cos_[m] - vi[t] * sin_[m]));
      phase_ = m + 1 == SHIFT_PERIOD ? 0 : m + 1;
    }
  }

 private:
  std::size_t n_, guard_, carriers_;
  float gain_;
  std::vector<float> re_, im_;  // [carrier][t]
  std::array<float, SHIFT_PERIOD> cos_{}, sin_{};
  std::vector<float> vr_, vi_;
  std::size_t phase_ = 0;  // output sample counter modulo the shift's period
};

// Positions past the label, or past its ninth byte, give 0, and only the low seven bits of a byte
// are kept.
std::uint64_t label_char(const std::string& label, std::size_t i) {
  if (i >= std::min(label.size(), LABEL_BYTES)) return 0;
  return static_cast<unsigned char>(label[i]) & 0x7Fu;
}

}  // namespace

// Lays out 10 bits of parameters, 21 of label, 9 zeros and 8 of CRC, 48 in all. Each frame carries
// three label characters, so the full label takes three consecutive frames: frame 4 has third 1
// and sends characters 3 to 5.
std::vector<std::uint8_t> fac_bits(const DrmTxParams& params, std::uint64_t frame) {
  static constexpr std::uint64_t kIdentity[3] = {3, 1, 2};
  const std::uint64_t third = frame % 3;
  const auto q = qam(params);
  std::vector<std::uint8_t> bits;
  bits.reserve(FAC_BITS);
  put_bits(bits, kIdentity[third], 2);
  put_bits(bits, params.wide ? 1 : 0, 1);
  put_bits(bits, params.long_interleave ? 0 : 1, 1);
  // This bit and the last one before the label together give the QAM: 1 and 1 for Q4, 1 and 0 for
  // Q16, 0 and 0 for Q64.
  put_bits(bits, q != drm_cells::Qam::Q64 ? 1 : 0, 1);
  put_bits(bits, !params.turbo && params.protection ? 1 : 0, 1);
  put_bits(bits, params.turbo ? 0 : 1, 1);
  put_bits(bits, params.turbo ? std::min<std::uint64_t>(params.rate, 3) : 0, 2);
  put_bits(bits, q == drm_cells::Qam::Q4 ? 1 : 0, 1);
  for (std::size_t j = 0; j < 3; ++j) put_bits(bits, label_char(params.label, 3 * third + j), 7);
  put_bits(bits, 0, 9);
  std::uint8_t head[5] = {};
  // The CRC covers exactly the first 40 bits, so this packing has to follow the zero filling and
  // come before the CRC's own bits are appended.
  for (std::size_t i = 0; i < 40; ++i) head[i / 8] = static_cast<std::uint8_t>(head[i / 8] | (bits[i] << (7 - i % 8)));
  put_bits(bits, drm_fec::crc(8, head), 8);
  return bits;
}

std::vector<std::uint8_t> fac_bytes(const DrmTxParams& params, std::uint64_t frame) {
  const auto bits = fac_bits(params, frame);
  std::vector<std::uint8_t> out(FAC_BITS / 8, 0);
  for (std::size_t i = 0; i < FAC_BITS; ++i)
    out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | (bits[i] << (7 - i % 8)));
  return out;
}

// Ten packets become 12 with short interleaving (two copies) and 18 with long (six copies, then
// the last one twice more). Whole groups of three complete the identity and label cycle of
// fac_bits, and with long interleaving the copies supply the four further frames over which the
// last real packet is spread.
std::vector<std::vector<std::uint8_t>> frame_packets(std::vector<std::vector<std::uint8_t>> packets,
                                                     bool long_interleave) {
  // With no packets, the modulo by count and the call to back() below would be undefined.
  if (packets.empty()) return packets;
  const std::size_t count = packets.size();
  const std::size_t copies = long_interleave ? 6 : 2;
  packets.reserve(count + copies + 2);
  // Cyclically: a re-send of numbers past the last segment has only three packets.
  for (std::size_t i = 0; i < copies; ++i) packets.push_back(packets[i % count]);
  while (packets.size() % 3 != 0) packets.push_back(packets.back());
  return packets;
}

// Fills the plan's positions symbol by symbol and by rising carrier, the order in which the
// receiver's frame_step collects them. A short msc or fac leaves zero cells, and surplus values
// are ignored.
std::vector<Cell> frame_cells(const drm_cells::CellPlan& plan, std::span<const Cell> msc, std::span<const Cell> fac) {
  std::vector<Cell> out;
  out.reserve(plan.symbols * plan.carriers());
  std::size_t next_msc = 0, next_fac = 0;
  for (std::size_t s = 0; s < plan.symbols; ++s) {
    for (std::size_t c = 0; c < plan.carriers(); ++c) {
      switch (plan.kinds[s][c]) {
        case drm_cells::CELL_DATA:
          out.push_back(next_msc < msc.size() ? msc[next_msc] : Cell{});
          ++next_msc;
          break;
        case drm_cells::CELL_FAC:
          out.push_back(next_fac < fac.size() ? fac[next_fac] : Cell{});
          ++next_fac;
          break;
        default: {
          const auto p = plan.pilots[s][c];
          out.emplace_back(static_cast<float>(p.real()), static_cast<float>(p.imag()));
        }
      }
    }
  }
  return out;
}

// Mean over the symbols of the power summed across carriers. Data and FAC cells count as 1, which
// assumes constellations of unit mean power; references count with their actual pilot power.
double frame_power(const drm_cells::CellPlan& plan) {
  double sum = 0.0;
  for (std::size_t s = 0; s < plan.symbols; ++s)
    for (std::size_t c = 0; c < plan.carriers(); ++c)
      sum += plan.kinds[s][c] == drm_cells::CELL_REFERENCE ? std::norm(plan.pilots[s][c]) : 1.0;
  return plan.symbols ? sum / static_cast<double>(plan.symbols) : 0.0;
}

core::Result<std::vector<float>> modulate_object(const DrmTxParams& params, std::string_view name,
                                                 std::optional<std::uint16_t> transport_id,
                                                 std::span<const std::uint8_t> bytes, std::uint64_t repetitions,
                                                 const std::optional<std::vector<std::uint64_t>>& resend) {
  const auto plan = cell_plan(params);
  const std::uint64_t packet_size = segment_size(params, plan);

  std::string sent_name(name);
  std::vector<std::uint8_t> protected_body;
  std::span<const std::uint8_t> body = bytes;
  if (name != "bsr.bin" && params.rs != 0) {
    auto encoded = drm_rs::encode(bytes, rs_extension_tag(name), params.rs);
    if (!encoded) return core::fail(encoded.error());
    protected_body = std::move(*encoded);
    // body now views protected_body, which therefore has to stay alive until the packets are cut.
    body = protected_body;
    sent_name = rs_file_name(name, params.rs);
  }
  // Segment numbers have 15 bits: a longer body would wrap them and corrupt the file.
  const std::uint64_t m = drm_mot::body_segment_size(packet_size);
  const std::uint64_t segments = (body.size() + m - 1) / m;
  if (segments > drm_mot::MAX_SEGMENTS)
    return core::fail(fmt::format("Fichier trop volumineux pour un envoi : {} segments, {} au plus", segments,
                                  drm_mot::MAX_SEGMENTS));

  const auto packets = frame_packets(
      drm_mot::segment_object(sent_name, transport_id, body, packet_size, repetitions, resend, params.turbo),
      params.long_interleave);

  const std::size_t cells = plan.count(drm_cells::CELL_DATA);
  const PacketCoder coder(params, cells);
  const auto permutation = drm_fec::interleaver_permutation(cells, CELL_INTERLEAVER_T0);
  const auto fac_plan = drm_fec::fac_plan();
  const std::size_t depth = 4 * interleave_l(params) + 1;
  // Dividing by the root of the mean symbol power keeps the output level from depending on how
  // many carriers and pilots the plan has.
  Synthesiser synth(plan, OUTPUT_RMS / std::sqrt(frame_power(plan)));

  std::vector<float> out;
  out.reserve(packets.size() * drm_cells::FRAME_SAMPLES);
  std::vector<std::vector<Cell>> coded(depth);  // packet e in slot e mod depth
  std::vector<Cell> msc(cells);
  const std::size_t row = plan.carriers();
  for (std::size_t e = 0; e < packets.size(); ++e) {
    // This overwrites packet e − depth, which is no longer needed because g stays below depth.
    coded[e % depth] = coder.encode(packets[e]);
    for (std::size_t i = 0; i < cells; ++i) {
      const std::size_t g = i % depth;
      // With a depth of 5, cell 3 of frame 7 comes from packet 4 and cell 5 from packet 7. In the
      // opening frames e − g would be negative, so those cells stay empty. With a depth of 1 each
      // frame holds just its own packet.
      msc[i] = e >= g ? coded[(e - g) % depth][permutation[i]] : Cell{};
    }
    // The FAC is not spread over frames: it describes frame e itself, whichever packets the data
    // cells come from.
    const auto fac = drm_fec::scramble_and_encode(fac_plan, fac_bits(params, e));
    const auto frame = frame_cells(plan, msc, fac);
    for (std::size_t s = 0; s < plan.symbols; ++s) synth.symbol(std::span(frame).subspan(s * row, row), out);
  }
  return out;
}

}  // namespace drm_tx
