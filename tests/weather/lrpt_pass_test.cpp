// Whole passes end to end: the test generator's pictures, packets, frames, code and modulation
// with a receiver's impairments, written as IQ WAV recordings into a temporary folder and decoded
// by the decode job. The ground truth is what the generator sent: frames, packets (to the byte)
// and the pixels their coefficients make.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "support/lrpt_pass.hpp"
#include "support/process.hpp"
#include "weather/meteor_lrpt.hpp"

namespace {

namespace lrpt = test_support::lrpt;
namespace fs = std::filesystem;

struct TempFolder {
  fs::path path{test_support::make_temp_dir("quelmar-lrpt-pass")};
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
};

using PacketKey = std::pair<std::uint16_t, std::uint16_t>;  // APID, sequence count

struct PassRun {
  lrpt::GeneratedPass pass;
  core::Result<meteor_lrpt::LrptDecode> decoded = core::fail(std::string("not run"));
  meteor_lrpt::LrptStatus status;
  std::map<PacketKey, std::vector<std::uint8_t>> received{};  // header and data as handed on
  std::vector<PacketKey> order{};
};

PassRun run_pass(const lrpt::PassSpec& spec, bool oqpsk) {
  const TempFolder dir;
  PassRun r;
  r.pass = lrpt::generate_pass(spec, dir.path / "pass.wav");
  auto reader = meteor_lrpt::open_iq_wav((dir.path / "pass.wav").string());
  if (!reader) {
    r.decoded = core::fail(reader.error());
    return r;
  }
  auto d = meteor_lrpt::new_decoder(
      {.packet_tap = [&r](std::span<const std::uint8_t, 6> header, std::span<const std::uint8_t> body) {
        const std::size_t length = std::min<std::size_t>(body.size(), ((std::size_t{header[4]} << 8) | header[5]) + 1);
        std::vector<std::uint8_t> bytes(header.begin(), header.end());
        bytes.insert(bytes.end(), body.begin(), body.begin() + static_cast<long>(length));
        const PacketKey key{static_cast<std::uint16_t>((header[0] & 7) << 8 | header[1]),
                            static_cast<std::uint16_t>((header[2] & 0x3F) << 8 | header[3])};
        r.received[key] = std::move(bytes);
        r.order.push_back(key);
      }});
  auto status = std::make_shared<core::Locked<meteor_lrpt::LrptStatus>>();
  r.decoded =
      meteor_lrpt::decode_reader(*reader, oqpsk, status, std::make_shared<std::atomic<bool>>(false), std::move(d));
  r.status = status->value;
  return r;
}

PacketKey key_of(const lrpt::SpacePacket& p) { return {p.apid, p.sequence}; }

// Time windows (s, in the recording) whose frames must all be decoded.
struct Window {
  double from, to;
};

bool inside(const lrpt::SentFrame& f, const std::vector<Window>& good) {
  for (const auto& w : good)
    if (f.start_s >= w.from && f.end_s <= w.to) return true;
  return false;
}

// Checks a decoded pass against what was sent: frames and packets of the good windows all
// arrived, none of the lost windows, nothing arrived that was not sent, channels equal to the
// pixels of the packets received.
void check_pass(const PassRun& r, const std::vector<Window>& good, const std::vector<Window>& lost = {}) {
  ASSERT_TRUE(r.decoded.has_value()) << r.decoded.error();
  const auto& d = r.decoded->decoder;
  EXPECT_FALSE(r.decoded->read_error.has_value());
  std::size_t must = 0, may = 0;
  for (const auto& f : r.pass.frames) {
    must += inside(f, good);
    may += !inside(f, lost);
  }
  EXPECT_GE(d.inspect().frames_ok, must);
  EXPECT_LE(d.inspect().frames_ok, may);
  EXPECT_LE(d.inspect().cadus_found, d.inspect().frames_ok + 4) << "frames cut that failed Reed-Solomon";

  // Packets: every one wholly inside the good windows arrived, to the byte.
  std::size_t expected_packets = 0, image_sent = 0;
  for (const auto& s : r.pass.packets) {
    const auto& p = r.pass.pass.packets[s.index];
    if (!p.image()) continue;
    ++image_sent;
    const auto got = r.received.find(key_of(p.packet));
    const bool needed = inside(r.pass.frames[s.first_frame], good) && inside(r.pass.frames[s.last_frame], good);
    expected_packets += needed;
    if (needed) {
      EXPECT_NE(got, r.received.end()) << "packet " << p.packet.apid << "/" << p.packet.sequence << " sent at "
                                       << r.pass.frames[s.first_frame].start_s << " s";
    }
    if (inside(r.pass.frames[s.first_frame], lost) || inside(r.pass.frames[s.last_frame], lost)) {
      EXPECT_EQ(got, r.received.end()) << "packet " << p.packet.apid << "/" << p.packet.sequence << " sent in a fade";
    }
    if (got != r.received.end()) {
      EXPECT_EQ(got->second, lrpt::serialise(p.packet));
    }
  }
  EXPECT_EQ(r.received.size(), r.order.size()) << "a packet handed on twice";
  EXPECT_EQ(d.inspect().image_packets, r.order.size());
  EXPECT_GE(d.inspect().image_packets, expected_packets);
  EXPECT_LE(d.inspect().image_packets, image_sent);
  std::printf("frames %zu sent, %llu ok (%zu required); image packets %zu sent, %llu decoded (%zu required)\n",
              r.pass.frames.size(), static_cast<unsigned long long>(d.inspect().frames_ok), must, image_sent,
              static_cast<unsigned long long>(d.inspect().image_packets), expected_packets);

  // Pixels: the packets received, each in the strip of its line counted from the first received.
  std::map<PacketKey, const lrpt::PassPacket*> by_key;
  for (const auto& p : r.pass.pass.packets) by_key[key_of(p.packet)] = &p;
  ASSERT_FALSE(r.order.empty());
  const std::size_t first_line = by_key.at(r.order.front())->line;
  std::map<std::uint16_t, lrpt::ChannelTruth> truth;
  for (const auto& k : r.order) {
    const auto* p = by_key.at(k);
    lrpt::put_packet(truth[k.first], p->line - first_line, p->mcu, lrpt::packet_truth(p->coded));
  }
  ASSERT_EQ(d.inspect().channels.size(), truth.size());
  std::size_t height = 0;
  for (const auto& [apid, t] : truth) {
    const auto& got = d.inspect().channels.at(apid).pixels;
    ASSERT_EQ(got.size(), t.pixels.size()) << "channel " << apid;
    std::size_t first = 0;
    EXPECT_EQ(lrpt::differing_pixels(got, t, first), 0u) << "channel " << apid << " from pixel " << first;
    height = std::max(height, t.pixels.size() / lrpt::WIDTH);
  }
  // Products: the natural colours and the infrared composite, then the three channels.
  const auto products = meteor_lrpt::build_images(d);
  std::vector<std::string> titles;
  for (const auto& p : products) {
    titles.push_back(p.title);
    EXPECT_EQ(p.picture.width, lrpt::WIDTH);
    EXPECT_EQ(p.picture.height, height);
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Couleurs naturelles 221 (jour)", "Infrarouge canal 5 (nuages en blanc)",
                                              "Canal 1 · visible 0,5–0,7 µm", "Canal 2 · proche infrarouge 0,7–1,1 µm",
                                              "Canal 5 · infrarouge thermique 10,5–11,5 µm"}));
  if (products.size() == 5) {
    for (std::size_t i = 0; i < height * lrpt::WIDTH; i += 997)
      EXPECT_EQ(products[2].picture.rgb[3 * i], d.inspect().channels.at(64).pixels[i]);
  }
}

// Time from the start of the signal within which the first frames are decoded. The offset-QPSK
// carrier loop may first settle some 2 kHz off with these impairments and take seconds to pull in.
double acquisition_s(bool oqpsk) { return oqpsk ? 4.5 : 2.0; }

// Offset, Doppler sweep, clock error, random phase, I/Q swap, noise before.
lrpt::PassSpec impaired(double rate, bool oqpsk, std::uint64_t seed, double signal_s,
                        std::optional<lrpt::Fade> fade = {}) {
  return {.channels = lrpt::test_pictures(static_cast<std::size_t>(signal_s * 1.5), seed),
          .signal_s = signal_s,
          .modulation = {.sample_rate = rate, .oqpsk = oqpsk},
          .channel = {.phase_rad = 0.7 + static_cast<double>(seed),
                      .offset_hz = 5000.0,
                      .doppler_peak_hz = 3000.0,
                      .doppler_rate_hz_s = 60.0,
                      .doppler_centre_s = signal_s / 2 + 2,
                      .clock_ppm = 50.0,
                      .swap_iq = true,
                      .es_n0_db = 10.0,
                      .lead_s = 1.0 + static_cast<double>(seed % 3),
                      .fade = fade,
                      .seed = seed}};
}

// Code and carrier lock, both lost in a 2.5 s drop-out in the middle and found again within
// 1.5 s of its end (a lock check every 0.9 s, then the search).
TEST(LrptPass, ImpairedPassesAt250kHz) {
  for (const bool oqpsk : {false, true}) {
    SCOPED_TRACE(oqpsk ? "OQPSK" : "QPSK");
    const auto spec = impaired(250000, oqpsk, oqpsk ? 5 : 4, 18.0,
                               lrpt::Fade{.start_s = 10.0, .duration_s = 2.5, .depth_db = INFINITY});
    const PassRun r = run_pass(spec, oqpsk);
    check_pass(r, {{spec.channel.lead_s + acquisition_s(oqpsk), 9.9}, {12.5 + 1.5, r.pass.end_s - 0.3}},
               {{10.05, 12.45}});
    EXPECT_TRUE(r.status.code_locked);
    EXPECT_TRUE(r.status.carrier_locked);
    EXPECT_EQ(r.status.progress, 1.0f);
    EXPECT_EQ(r.decoded->decoder.inspect().path, meteor_lrpt::FramePath::Direct);
    EXPECT_NEAR(r.status.carrier_offset_hz, lrpt::carrier_hz(spec.channel, r.pass.end_s), 50.0);
  }
}

// The other sample rates, every sample format, and NRZ-M coding (the differential path, whose
// frames are looked for on both paths until one passes Reed-Solomon).
TEST(LrptPass, RatesFormatsAndDifferentialCoding) {
  struct Case {
    double rate;
    bool oqpsk;
    bool nrz_m;
    lrpt::WavSamples samples;
    double signal_s;
  };
  using S = lrpt::WavSamples;
  for (const Case c : {Case{140000, false, false, S::U8, 8}, Case{140000, true, false, S::Int24, 10},
                       Case{1024000, false, false, S::Float32, 6}, Case{1024000, true, false, S::Int32, 8},
                       Case{250000, false, true, S::Int16, 8}, Case{250000, true, true, S::Int16, 10}}) {
    SCOPED_TRACE(testing::Message() << c.rate << (c.oqpsk ? " OQPSK" : " QPSK") << (c.nrz_m ? " NRZ-M" : "")
                                    << " format " << static_cast<int>(c.samples));
    auto spec =
        impaired(c.rate, c.oqpsk, 7 + static_cast<std::uint64_t>(c.rate) / 1000 + 2 * c.nrz_m + c.oqpsk, c.signal_s);
    spec.nrz_m = c.nrz_m;
    spec.samples = c.samples;
    const PassRun r = run_pass(spec, c.oqpsk);
    check_pass(r, {{spec.channel.lead_s + acquisition_s(c.oqpsk) + 0.5 * c.nrz_m, r.pass.end_s - 0.3}});
    EXPECT_TRUE(r.status.code_locked);
    EXPECT_TRUE(r.status.carrier_locked);
    EXPECT_EQ(r.decoded->decoder.inspect().path,
              c.nrz_m ? meteor_lrpt::FramePath::Differential : meteor_lrpt::FramePath::Direct);
    EXPECT_NEAR(r.status.carrier_offset_hz, lrpt::carrier_hz(spec.channel, r.pass.end_s), 50.0);
  }
}

// No lock is not an error: the decoder comes back with no frames.
TEST(LrptPass, NoLockAtZeroDecibelsNorWithTheOtherModulation) {
  struct Case {
    const char* what;
    double es_n0_db;
    bool sent_oqpsk, decoded_oqpsk;
  };
  for (const Case c : {Case{"0 dB", 0.0, false, false}, Case{"0 dB OQPSK", 0.0, true, true},
                       Case{"OQPSK over QPSK", 10.0, false, true}}) {
    SCOPED_TRACE(c.what);
    auto spec = impaired(250000, c.sent_oqpsk, 11, 7.0);
    spec.channel.es_n0_db = c.es_n0_db;
    const PassRun r = run_pass(spec, c.decoded_oqpsk);
    ASSERT_TRUE(r.decoded.has_value()) << r.decoded.error();
    EXPECT_FALSE(r.decoded->decoder.inspect().code_locked);
    EXPECT_FALSE(r.status.code_locked);
    EXPECT_EQ(r.decoded->decoder.inspect().frames_ok, 0u);
    EXPECT_EQ(r.decoded->decoder.inspect().image_packets, 0u);
    EXPECT_TRUE(meteor_lrpt::build_images(r.decoded->decoder).empty());
    EXPECT_EQ(r.status.progress, 1.0f);
  }
}

// At Eb/N0 3 dB (Es/N0 for this rate-1/2 code on QPSK) with offset, Doppler and clock error, the
// share of frames that pass Reed-Solomon on the passes of the bench table's 3 dB row (its three
// seeds, 31 to 33). The demodulator declares no carrier lock by itself at 3 dB (nor below 8 dB for
// OQPSK within 2 s), so the signal rises from the horizon: 12 dB for the first 4 s, then 3 dB to
// the end; every frame counted is sent at 3 dB. The bounds hold for every seed and for the mean the
// table shows (measured: QPSK 89, 93 and 100 %, mean 94.2 %; OQPSK 84, 76 and 86 %, mean 82.2 %):
// the target of 98 % is not met. Offset QPSK falls shorter: its carrier loop slips at 3 dB, a few
// times in 10 s, each slip costing the frames until the next lock check.
TEST(LrptPass, QualityAtThreeDecibels) {
  for (const bool oqpsk : {false, true}) {
    const double least = oqpsk ? 0.70 : 0.85, least_mean = oqpsk ? 0.80 : 0.92;
    double sum = 0.0;
    for (const std::uint64_t seed : {31u, 32u, 33u}) {
      SCOPED_TRACE(testing::Message() << (oqpsk ? "OQPSK" : "QPSK") << ", seed " << seed);
      const TempFolder dir;
      const auto [spec, counted_from] = lrpt::quality_pass(oqpsk, 3.0, true, seed);
      const auto pass = lrpt::generate_pass(spec, dir.path / "q.wav");
      auto reader = meteor_lrpt::open_iq_wav((dir.path / "q.wav").string());
      ASSERT_TRUE(reader.has_value());
      std::set<std::uint32_t> good;
      auto d = meteor_lrpt::new_decoder({.frame_tap = [&good](std::span<const std::uint8_t, 1024> f) {
        good.insert(std::uint32_t{f[6]} << 16 | std::uint32_t{f[7]} << 8 | f[8]);
      }});
      const auto decoded = meteor_lrpt::decode_reader(*reader, oqpsk, nullptr, nullptr, std::move(d));
      ASSERT_TRUE(decoded.has_value());
      std::size_t sent = 0, passed = 0;
      for (std::size_t f = 0; f < pass.frames.size(); ++f)
        if (pass.frames[f].start_s >= counted_from) {
          ++sent;
          passed += good.contains(static_cast<std::uint32_t>(f));
        }
      ASSERT_GT(sent, 100u);
      const double share = static_cast<double>(passed) / static_cast<double>(sent);
      sum += share;
      EXPECT_GE(share, least) << passed << " of " << sent << ", frames_ok " << decoded->decoder.inspect().frames_ok;
    }
    EXPECT_GE(sum / 3.0, least_mean) << (oqpsk ? "OQPSK" : "QPSK");
  }
}

// A recording in memory that fails from byte `fail_at` on: with an error, or as an early end.
class FailingSource final : public meteor_lrpt::IqSource {
 public:
  FailingSource(std::span<const std::uint8_t> bytes, std::uint64_t fail_at, bool error)
      : bytes_(bytes), fail_at_(fail_at), error_(error) {}
  std::uint64_t size() const override { return bytes_.size(); }
  std::optional<std::size_t> read_at(std::uint64_t offset, void* out, std::size_t count, std::string& error) override {
    const std::uint64_t end = std::min<std::uint64_t>(offset + count, bytes_.size());
    if (end > fail_at_ && error_) {
      error = "erreur d’entrée-sortie";
      return std::nullopt;
    }
    const std::uint64_t stop = std::min(end, fail_at_);
    if (stop <= offset) return 0;
    std::memcpy(out, bytes_.data() + offset, stop - offset);
    return stop - offset;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::uint64_t fail_at_;
  bool error_;
};

std::vector<std::uint8_t> file_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A read failure or an early end after some data keeps what was decoded: the decoder comes back
// flushed with the reader's text beside it, exactly as if the recording had ended before the
// block that failed. A failure in the first block is the decode's error.
TEST(LrptPass, UnreadableEndKeepsWhatCameBefore) {
  const TempFolder dir;
  const auto pass =
      lrpt::generate_pass({.channels = lrpt::test_pictures(10, 3),
                           .signal_s = 7.0,
                           .channel = {.phase_rad = 2.0, .offset_hz = -3000, .es_n0_db = 12.0, .lead_s = 0.5}},
                          dir.path / "pass.wav");
  const auto bytes = file_bytes(dir.path / "pass.wav");
  constexpr std::size_t header = 44, pair_bytes = 4, block_bytes = meteor_lrpt::IQ_BLOCK * pair_bytes;
  const std::size_t fail_block = 22;  // of 28
  ASSERT_GT(bytes.size(), header + (fail_block + 2) * block_bytes);
  const std::uint64_t fail_at = header + fail_block * block_bytes + block_bytes / 3;

  // The recording cut before the failing block.
  auto cut = lrpt::wav_header({}, fail_block * block_bytes);
  cut.insert(cut.end(), bytes.begin() + header, bytes.begin() + static_cast<long>(header + fail_block * block_bytes));
  auto cut_reader = meteor_lrpt::open_iq_source(meteor_lrpt::memory_source(cut), "cut");
  ASSERT_TRUE(cut_reader.has_value());
  const auto reference = meteor_lrpt::decode_reader(*cut_reader, false, nullptr, nullptr);
  ASSERT_TRUE(reference.has_value());
  ASSERT_GT(reference->decoder.inspect().frames_ok, 20u);

  for (const bool error : {true, false}) {
    SCOPED_TRACE(error ? "read error" : "early end");
    auto reader = meteor_lrpt::open_iq_source(std::make_unique<FailingSource>(bytes, fail_at, error), "pass.wav");
    ASSERT_TRUE(reader.has_value()) << reader.error();
    auto status = std::make_shared<core::Locked<meteor_lrpt::LrptStatus>>();
    const auto decoded = meteor_lrpt::decode_reader(*reader, false, status, std::make_shared<std::atomic<bool>>(false));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    ASSERT_TRUE(decoded->read_error.has_value());
    EXPECT_EQ(*decoded->read_error, error ? "Lecture WAV impossible : erreur d’entrée-sortie"
                                          : "Lecture WAV impossible : fin des données avant la taille annoncée");
    EXPECT_EQ(meteor_lrpt::read_warning(*decoded->read_error),
              " · fin de l’enregistrement illisible : " + *decoded->read_error);
    const auto& d = decoded->decoder;
    EXPECT_EQ(d.inspect().frames_ok, reference->decoder.inspect().frames_ok);
    EXPECT_EQ(d.inspect().image_packets, reference->decoder.inspect().image_packets);
    EXPECT_EQ(d.inspect().symbols_fed, reference->decoder.inspect().symbols_fed);
    EXPECT_EQ(meteor_lrpt::build_images(d).size(), 5u);
    for (const auto& [apid, c] : reference->decoder.inspect().channels)
      EXPECT_EQ(d.inspect().channels.at(apid).pixels, c.pixels) << apid;
    EXPECT_NEAR(status->value.progress,
                static_cast<double>(fail_block) / static_cast<double>((bytes.size() - header) / block_bytes), 0.05);

    // Failing in the first block: nothing to keep.
    auto early = meteor_lrpt::open_iq_source(std::make_unique<FailingSource>(bytes, header + 1000, error), "pass.wav");
    ASSERT_TRUE(early.has_value()) << early.error();
    const auto none = meteor_lrpt::decode_reader(*early, false, nullptr, nullptr);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), *decoded->read_error);
  }
}

}  // namespace
