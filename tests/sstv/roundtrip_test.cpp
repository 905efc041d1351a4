// Transmit chain into the decoder: complete pictures of every mode, in place.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>

#include "sstv/rx_fixtures.hpp"

namespace {

using namespace rx_fixtures;

// PSNR over the columns [margin, width − margin): the demodulator's low-pass blurs the first and
// last pixels of a scan into the neighbouring porch, which says nothing about placement.
double psnr_db(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b, std::size_t width,
               std::size_t margin) {
    double sum = 0.0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::size_t x = (i / 3) % width;
        if (x < margin || x + margin >= width) continue;
        const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
        sum += d * d;
        ++n;
    }
    const double mse = sum / static_cast<double>(n);
    return mse > 0.0 ? 10.0 * std::log10(255.0 * 255.0 / mse) : 99.0;
}

class CleanRoundTrip : public ::testing::TestWithParam<sstv_modes::SstvMode> {};

TEST_P(CleanRoundTrip, CompletesThePictureInPlace) {
    const auto mode = GetParam();
    const auto card = smooth_card(mode.width, mode.height);
    auto audio = transmit(card, mode);
    ASSERT_FALSE(audio.empty());
    audio.resize(audio.size() + 24000, 0.0f);
    auto d = decoder();
    d.process(audio);
    auto done = d.take_finished();
    ASSERT_EQ(done.size(), 1u);
    const auto& pic = done[0];
    EXPECT_TRUE(pic.complete);
    EXPECT_EQ(pic.mode_name, mode.name);
    EXPECT_EQ(pic.width, mode.width);
    EXPECT_EQ(pic.height, mode.height);
    EXPECT_EQ(pic.lines, mode.height);
    ASSERT_EQ(pic.rgb.size(), mode.width * mode.height * 3);
    EXPECT_EQ(pic.status, fmt::format("Image {} terminée • 0 synchronisations estimées", mode.name));
    EXPECT_EQ(pic.estimated_syncs, 0u);
    EXPECT_EQ(pic.sample_rate, 48000u);
    ASSERT_TRUE(pic.clock_ppm);
    EXPECT_NEAR(*pic.clock_ppm, 0.0, 20.0);
    EXPECT_GT(psnr_db(pic.rgb, card.rgb, mode.width, 0), 25.0);
    EXPECT_GT(psnr_db(pic.rgb, card.rgb, mode.width, 4), 35.0);
    EXPECT_FALSE(d.tracker);
    EXPECT_TRUE(d.take_finished().empty());
}

INSTANTIATE_TEST_SUITE_P(AllModes, CleanRoundTrip, ::testing::ValuesIn(sstv_modes::MODES),
                         [](const auto& info) {
                             std::string n;
                             for (char c : info.param.name)
                                 if (std::isalnum(static_cast<unsigned char>(c))) n += c;
                             return n;
                         });

}  // namespace
