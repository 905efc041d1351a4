// Real receptions: one picture sent three times through the transmit chain, received in noise with
// a different stretch drowned each time and one reception picked up late, decoded by the decoder;
// the fusion beats every reception, and the duplicate search finds these three alone.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>

#include "library/fusion.hpp"
#include "library/fusion_fixture.hpp"
#include "library/gallery_storage.hpp"
#include "library/received_pictures.hpp"
#include "library/sstv_fusion.hpp"
#include "library_fixture.hpp"
#include "sstv/rx_fixtures.hpp"
#include "support/signal.hpp"

namespace {

using namespace fusion_test;
using namespace library_test;

struct Reception {
  double drowned_from;     // fraction of the picture's audio where the strong noise starts
  std::size_t late_lines;  // line periods lost at the start (the VIS header with them)
  std::uint64_t seed;
};

// A scene with fine bars over it, so that rows and columns can be told apart.
RgbPicture test_picture(std::size_t w, std::size_t h) {
  RgbPicture p = scene(w, h, 41);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      if ((x / 6 + y / 9) % 5 == 0)
        for (int c = 0; c < 3; ++c) p.pixel(x, y)[c] = static_cast<std::uint8_t>(p.pixel(x, y)[c] / 2 + 100);
  return p;
}

RgbPicture receive(const RgbPicture& source, const sstv_modes::SstvMode& mode, const Reception& r) {
  std::vector<float> audio = rx_fixtures::transmit(source, mode);
  const double rate = 48000;
  const auto period = static_cast<std::size_t>(sstv::line_timing(mode).period * rate);
  const auto header = static_cast<std::size_t>(0.91 * rate);
  audio = test_support::add_noise(audio, 10.0, rate, r.seed);
  // Eight line periods drowned in noise four times as strong as the signal.
  const std::size_t from = header + static_cast<std::size_t>(r.drowned_from * (audio.size() - header));
  const auto storm = test_support::white_noise(8 * period, 4 * 0.8, r.seed + 100);
  for (std::size_t i = 0; i < storm.size() && from + i < audio.size(); ++i) audio[from + i] += storm[i];
  if (r.late_lines) audio.erase(audio.begin(), audio.begin() + header + r.late_lines * period);
  audio.resize(audio.size() + 48000, 0.0f);

  auto decoder = rx_fixtures::decoder();
  decoder.process(audio);
  auto done = decoder.take_finished();
  // A reception picked up late still waits for its last lines when the audio ends: it is kept as
  // it stands, as the receiver keeps a partial picture when it stops.
  EXPECT_LE(done.size(), 1u);
  const sstv::RxPicture& picture = done.empty() ? decoder.status() : done.front();
  EXPECT_EQ(picture.mode_name, mode.name);
  EXPECT_GE(picture.lines, mode.height - 8);
  auto rgb = sstv_library::rgb_image_from_decoder(picture);
  EXPECT_TRUE(rgb);
  return rgb ? *rgb : RgbPicture{};
}

class FusionDecode : public TempDir {};

TEST_F(FusionDecode, ThreeNoisyReceptionsFuseIntoABetterPicture) {
  const auto& mode = rx_fixtures::mode_named("Martin 1");
  const RgbPicture source = test_picture(mode.width, mode.height);
  const Reception plan[] = {{0.15, 0, 1}, {0.50, 0, 2}, {0.80, 4, 3}};
  std::vector<RgbPicture> receptions;
  for (const Reception& r : plan) receptions.push_back(receive(source, mode, r));
  ASSERT_EQ(receptions.size(), 3u);

  auto fused = fusion::merge_receptions(receptions);
  ASSERT_TRUE(fused) << fused.error();
  const double after = test_support::psnr(fused->fused.rgb, source.rgb);
  std::string report = fmt::format("fusion {:.2f} dB, réceptions", after);
  for (std::size_t i = 0; i < receptions.size(); ++i) {
    const double before = test_support::psnr(receptions[i].rgb, source.rgb);
    report += fmt::format(" {:.2f}", before);
    EXPECT_GT(after, before + 1.0) << i;
  }
  report += fmt::format(" ; référence {}, décalages", fused->reference_index);
  for (auto s : fused->shifts) report += fmt::format(" ({}, {})", s.dx, s.dy);
  report += fmt::format(" ; médiane {}, copiées {}/{}/{}, manquantes {}", fused->median_lines, fused->lines_taken[0],
                        fused->lines_taken[1], fused->lines_taken[2], fused->missing_lines);
  std::printf("%s\n", report.c_str());
  EXPECT_EQ(fused->reference_index, 0u);
  EXPECT_EQ(fused->shifts[1], (fusion::Shift{0, 0}));
  // The late one lost its first lines and those the decoder needed to recognise the mode.
  EXPECT_LE(std::abs(fused->shifts[2].dx), 1);
  EXPECT_GE(fused->shifts[2].dy, 4);
  EXPECT_LE(fused->shifts[2].dy, 8);
  EXPECT_GT(fused->median_lines, mode.height / 2);

  // The gallery holds them with unrelated pictures of the same mode and of another.
  sstv_library::Library lib;
  lib.data_dir = dir_ / "donnees";
  auto store = [&](const std::string& id, const RgbPicture& p, const std::string& m) {
    records::Entry e = sidecar(id, m);
    e.width = static_cast<std::uint32_t>(p.width);
    e.height = static_cast<std::uint32_t>(p.height);
    e.lines = p.height;
    ASSERT_TRUE(sstv_library::store_entry(lib, e, p));
  };
  store("autre-1", noisy(scene(mode.width, mode.height, 42), 10, 1), "Martin 1");
  store("reception-1", receptions[0], "Martin 1");
  store("autre-2", scene(mode.width, mode.height, 43), "Martin 1");
  store("reception-2", receptions[1], "Martin 1");
  store("autre-mode", source, "Scottie 1");
  store("reception-3", receptions[2], "Martin 1");
  store("autre-3", noisy(scene(mode.width, mode.height, 44), 10, 2), "Martin 1");

  auto [tx, rx] = core::make_channel<sstv_fusion::SearchAnswer>();
  sstv_fusion::search_worker(sstv_fusion::search_candidates(lib), std::move(tx));
  EXPECT_EQ(rx.try_recv(), (sstv_fusion::SearchAnswer{{"reception-3", "reception-2", "reception-1"}}));
}

}  // namespace
