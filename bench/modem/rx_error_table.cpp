// The whole digital receiver through the synthetic audio channel: for the six MSC plans and the
// four fast-mode rates (mode B, wide, short interleaving, 16-QAM for the fast mode), with and
// without the outer code RS2, first with noise alone, then with noise, a +60 Hz offset, a clock
// fast by 100 ppm and a second path inside the guard (3 ms, gain 0.5, drifting 0.1 Hz): the bit
// error rate of the packets delivered by the channel decoder, the packet error rate (packets sent
// and not delivered byte-exact), the share of objects delivered and the share of body segments
// received, against the SNR per data cell (unit energy) and in the occupied band (K carriers).
// Then, per curve, the SNR per cell at which 99 % of the segments arrive (linear between points).
//
//   build/bench/modem/modem_rx_error_table [sends per point, default 3] [threads, default 6]
#include <fmt/format.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "modem/drm_mot.hpp"
#include "modem/drm_rs.hpp"
#include "modem/drm_rx.hpp"
#include "modem/drm_tx.hpp"
#include "modem/drm_tx_frames.hpp"
#include "support/channel.hpp"
#include "support/signal.hpp"

namespace {

struct Plan {
  std::string name;
  drm_tx::DrmTxParams params;
  double from_db, to_db;  // SNR per cell swept
};

struct Point {
  double snr_cell = 0, snr_band = 0;
  double ber = 0, per = 0, objects = 0, segments = 0;
};

std::mutex g_fftw;  // the channel plans its transforms

constexpr std::size_t kFileBytes = 1500;

Point run_point(const Plan& plan, bool impaired, double snr_cell, std::size_t sends) {
  const auto cells = drm_tx::cell_plan(plan.params);
  const double k = static_cast<double>(cells.carriers());
  const double mean_cell = drm_tx::frame_power(cells) / k;
  Point pt;
  pt.snr_cell = snr_cell;
  pt.snr_band = snr_cell + 10 * std::log10(mean_cell);
  std::uint64_t bits = 0, wrong_bits = 0, sent_packets = 0, good_packets = 0, objects = 0;
  double segment_share = 0;
  for (std::size_t n = 0; n < sends; ++n) {
    std::vector<std::uint8_t> file(kFileBytes);
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>((i * 131 + n * 17) >> 1);
    const std::string name = "photo.jpg";
    auto frames =
        drm_tx::modulate_object(plan.params, name, static_cast<std::uint16_t>(100 + n), file, 1, std::nullopt);
    if (!frames) continue;
    std::string sent_name = name;
    const std::size_t lead = 24000;
    std::vector<float> audio(lead, 0.0f);
    audio.insert(audio.end(), frames->begin(), frames->end());
    audio.resize(audio.size() + 48000, 0.0f);
    test_support::AudioChannel ch;
    ch.snr_db = pt.snr_band;
    ch.band_hz = k * 48000.0 / static_cast<double>(cells.fft_len);
    ch.signal_power = test_support::mean_power(*frames);
    ch.seed = 1000 * n + static_cast<std::uint64_t>(snr_cell * 10 + 500) + (impaired ? 7 : 0);
    if (impaired) {
      ch.offset_hz = 60;
      ch.clock_ppm = 100;
      ch.echo = test_support::Echo{.delay_s = 0.003, .gain = 0.5, .drift_hz = 0.1};
    }
    std::vector<float> heard;
    {
      std::lock_guard lock(g_fftw);
      heard = test_support::through_channel(audio, 48000, ch);
    }
    // Packets of the transmission in frame order, to compare with what the decoder delivers.
    const std::uint64_t packet_size = drm_tx::segment_size(plan.params, cells);
    std::vector<std::uint8_t> protected_body;
    std::span<const std::uint8_t> payload = file;
    if (plan.params.rs) {
      protected_body = *drm_rs::encode(file, drm_tx::rs_extension_tag(name), plan.params.rs);
      payload = protected_body;
      sent_name = drm_tx::rs_file_name(name, plan.params.rs);
    }
    const auto packets =
        drm_tx::frame_packets(drm_mot::segment_object(sent_name, static_cast<std::uint16_t>(100 + n), payload,
                                                      packet_size, 1, std::nullopt, plan.params.turbo),
                              plan.params.long_interleave);
    sent_packets += packets.size();

    const std::uint64_t depth = plan.params.long_interleave ? 5 : 1;
    const double frame_len = static_cast<double>(cells.symbols);
    std::vector<bool> good(packets.size(), false);
    std::optional<drm_rx::Receiver> receiver;  // the tap reads its timing
    receiver = drm_rx::Receiver::create(48000, [&](std::uint64_t f, std::span<const std::uint8_t> bytes) {
      const auto& rx = *receiver;
      // The transmitted frame where frame f of the lock starts, less the interleaver's delay.
      const double start = rx.inspect().t0 + static_cast<double>(f) * frame_len * rx.inspect().ts;
      const auto e =
          static_cast<std::int64_t>(std::llround((start - lead / 4.0) / 4800.0)) - static_cast<std::int64_t>(depth - 1);
      if (e < 0 || e >= static_cast<std::int64_t>(packets.size())) return;
      const auto& sent = packets[static_cast<std::size_t>(e)];
      const std::size_t m = std::min(sent.size(), bytes.size());
      std::uint64_t w = 0;
      for (std::size_t i = 0; i < m; ++i) w += static_cast<std::uint64_t>(__builtin_popcount(sent[i] ^ bytes[i]));
      bits += 8 * m;
      wrong_bits += w;
      if (w == 0) good[static_cast<std::size_t>(e)] = true;
    });
    auto& rx = *receiver;
    for (std::size_t i = 0; i < heard.size(); i += 4800)
      objects += rx.process(std::span(heard).subspan(i, std::min<std::size_t>(4800, heard.size() - i))).size();
    for (const bool g : good) good_packets += g;
    const auto expected = drm_tx::count_segments(plan.params, file.size());
    std::uint64_t have = 0;
    if (rx.status().object_name)
      for (const auto f : rx.status().segment_flags) have += f;
    segment_share += expected ? std::min(1.0, static_cast<double>(have) / static_cast<double>(expected)) : 0.0;
  }
  pt.ber = bits ? static_cast<double>(wrong_bits) / static_cast<double>(bits) : 0.0;
  pt.per = sent_packets ? 1.0 - static_cast<double>(good_packets) / static_cast<double>(sent_packets) : 1.0;
  pt.objects = static_cast<double>(objects) / static_cast<double>(sends);
  pt.segments = segment_share / static_cast<double>(sends);
  return pt;
}

// The lowest SNR from which every point has at least 99 % of the segments, interpolated with the
// point below it.
std::optional<double> snr_99(const std::vector<Point>& points) {
  std::optional<double> out;
  for (std::size_t i = points.size(); i-- > 0;) {
    if (points[i].segments < 0.99) {
      if (i + 1 < points.size()) {
        const auto& a = points[i];
        const auto& b = points[i + 1];
        out = a.snr_cell + (0.99 - a.segments) / (b.segments - a.segments) * (b.snr_cell - a.snr_cell);
      }
      return out;
    }
    out = points[i].snr_cell;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t sends = argc > 1 ? std::max(1ul, std::strtoul(argv[1], nullptr, 10)) : 3;
  const std::size_t threads = argc > 2 ? std::max(1ul, std::strtoul(argv[2], nullptr, 10)) : 6;
  std::vector<Plan> plans;
  const char* qams[] = {"4-QAM", "16-QAM", "64-QAM"};
  const double from[] = {-2, 6, 11};
  for (std::uint64_t q = 0; q < 3; ++q)
    for (const bool prot : {false, true})
      for (const std::uint64_t rs : {0u, 2u}) {
        Plan p;
        p.params.label = "F4ABC";
        p.params.qam = q;
        p.params.protection = prot;
        p.params.rs = rs;
        p.name = fmt::format("{} prot. {}{}", qams[q], prot ? 1 : 0, rs ? ", RS2" : "");
        p.from_db = from[q];
        p.to_db = from[q] + 12;
        plans.push_back(p);
      }
  const char* rates[] = {"1/2", "2/3", "3/4", "5/6"};
  for (std::uint64_t r = 0; r < 4; ++r)
    for (const std::uint64_t rs : {0u, 2u}) {
      Plan p;
      p.params.label = "F4ABC";
      p.params.turbo = true;
      p.params.rate = r;
      p.params.qam = 1;
      p.params.rs = rs;
      p.name = fmt::format("fast 16-QAM {}{}", rates[r], rs ? ", RS2" : "");
      p.from_db = 3 + 2.0 * static_cast<double>(r);
      p.to_db = p.from_db + 12;
      plans.push_back(p);
    }
  struct Curve {
    const Plan* plan;
    bool impaired;
    std::vector<Point> points;
  };
  std::vector<Curve> curves;
  for (const bool impaired : {false, true})
    for (const auto& p : plans) curves.push_back({&p, impaired, {}});
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (std::size_t t = 0; t < threads; ++t)
    pool.emplace_back([&] {
      for (std::size_t c; (c = next.fetch_add(1)) < curves.size();) {
        auto& curve = curves[c];
        for (double snr = curve.plan->from_db; snr <= curve.plan->to_db + 1e-9; snr += 1.0)
          curve.points.push_back(run_point(*curve.plan, curve.impaired, snr, sends));
      }
    });
  for (auto& t : pool) t.join();

  fmt::print(
      "| channel | plan | SNR per cell (dB) | SNR in band (dB) | BER | packet error rate | objects | segments |\n");
  fmt::print("|---|---|---|---|---|---|---|---|\n");
  for (const auto& c : curves)
    for (const auto& p : c.points)
      fmt::print("| {} | {} | {:.1f} | {:.1f} | {:.2e} | {:.3f} | {:.2f} | {:.3f} |\n",
                 c.impaired ? "impaired" : "noise", c.plan->name, p.snr_cell, p.snr_band, p.ber, p.per, p.objects,
                 p.segments);
  fmt::print("\n| plan | noise: 99 % segments, per cell / in band | impaired: per cell / in band |\n|---|---|---|\n");
  for (std::size_t i = 0; i < plans.size(); ++i) {
    std::string cols[2];
    for (std::size_t j = 0; j < 2; ++j) {
      const auto& c = curves[j * plans.size() + i];
      const auto s = snr_99(c.points);
      const double shift = c.points.empty() ? 0.0 : c.points[0].snr_band - c.points[0].snr_cell;
      cols[j] = s ? fmt::format("{:.1f} / {:.1f} dB", *s, *s + shift) : std::string("beyond the sweep");
    }
    fmt::print("| {} | {} | {} |\n", plans[i].name, cols[0], cols[1]);
  }
  return 0;
}
