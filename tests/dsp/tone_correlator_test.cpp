#include "dsp/tone_correlator.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
using Precision = dsp::ToneCorrelator::Precision;

TEST(ToneCorrelator, BadSettingsAreRefused) {
  const std::vector<double> f{1200};
  EXPECT_EQ(dsp::ToneCorrelator::create(48000, 0, f).error(),
            "Corrélateur invalide : fenêtre de 0 échantillons à 48000 Hz");
  EXPECT_EQ(dsp::ToneCorrelator::create(0, 192, f).error(),
            "Corrélateur invalide : fenêtre de 192 échantillons à 0 Hz");
  EXPECT_EQ(dsp::ToneCorrelator::create(48000, 192, std::vector<double>{NAN}).error(),
            "Fréquence de référence invalide : nan");
  EXPECT_TRUE(dsp::ToneCorrelator::create(48000, 192, std::vector<double>{}));
}

// A steady tone filling the window reads about 1 on its own reference and little elsewhere; the
// falling response away from the tone is that of the rectangular window (first null at rate / N).
TEST(ToneCorrelator, ToneResponse) {
  const std::vector<double> refs{1200, 1450, 1500, 1700, 2300};
  struct Case {
    double rate;
    std::size_t n;
    double tone;
    std::vector<double> lo, hi;
  };
  const Case table[] = {
      // 4 ms at 48 kHz: 250 Hz main lobe.
      {48000, 192, 1200, {0.97, 0.0, 0.0, 0.0, 0.0}, {1.03, 0.05, 0.06, 0.03, 0.03}},
      {48000, 192, 1500, {0.0, 0.8, 0.97, 0.0, 0.0}, {0.06, 0.9, 1.03, 0.06, 0.03}},  // 50 Hz off: sinc²(0.2)
      // 10 ms at 44.1 kHz: 100 Hz main lobe.
      {44100, 441, 1700, {0.0, 0.0, 0.0, 0.97, 0.0}, {0.02, 0.02, 0.02, 1.03, 0.02}},
  };
  for (const Precision precision : {Precision::Single, Precision::Double})
    for (const Case& c : table) {
      auto corr = *dsp::ToneCorrelator::create(c.rate, c.n, refs, precision);
      EXPECT_EQ(corr.window(), c.n);
      EXPECT_EQ(corr.references(), refs.size());
      for (std::size_t i = 0; i < 3 * c.n + 17; ++i)
        corr.push(static_cast<float>(0.6 * std::sin(kTwoPi * c.tone * i / c.rate + 1)));
      std::vector<double> e(refs.size());
      const double s = corr.energies(e.data());
      EXPECT_NEAR(s, 0.36 * static_cast<double>(c.n) / 2.0, 0.02 * static_cast<double>(c.n));
      for (std::size_t r = 0; r < refs.size(); ++r) {
        EXPECT_GE(e[r], c.lo[r]) << c.tone << " on " << refs[r];
        EXPECT_LE(e[r], c.hi[r]) << c.tone << " on " << refs[r];
      }
    }
}

TEST(ToneCorrelator, SilenceFillingAndRetuning) {
  for (const Precision precision : {Precision::Single, Precision::Double}) {
    auto corr = *dsp::ToneCorrelator::create(8000, 80, std::vector<double>{1000, 2000}, precision);
    std::vector<double> e{7, 7};
    EXPECT_EQ(corr.energies(e.data()), 0.0);
    EXPECT_EQ(e, (std::vector<double>{0, 0}));
    std::vector<float> tone(79);
    for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<float>(std::cos(kTwoPi * 2000 * i / 8000));
    corr.process(tone);
    EXPECT_FALSE(corr.full());
    corr.push(1.0f);
    EXPECT_TRUE(corr.full());
    corr.energies(e.data());
    EXPECT_LT(e[0], 0.01);
    EXPECT_GT(e[1], 0.97);
    corr.retune(std::vector<double>{2000});
    ASSERT_EQ(corr.references(), 1u);
    double one = 0;
    corr.energies(&one);
    EXPECT_DOUBLE_EQ(one, e[1]);
    // A quiet window below the given silence level reads 0.
    EXPECT_GT(corr.energies(&one, 1e6), 0.0);
    EXPECT_EQ(one, 0.0);
    corr.reset();
    EXPECT_FALSE(corr.full());
    EXPECT_EQ(corr.energies(&one), 0.0);
  }
}

// A reference reads the same number whatever the other references are (the two-reference case
// takes a single pass over the window).
TEST(ToneCorrelator, EachReferenceIndependentOfTheOthers) {
  for (const Precision precision : {Precision::Single, Precision::Double}) {
    auto two = *dsp::ToneCorrelator::create(48000, 528, std::vector<double>{1900, 2100}, precision);
    auto three = *dsp::ToneCorrelator::create(48000, 528, std::vector<double>{1900, 2100, 1200}, precision);
    for (std::size_t i = 0; i < 1000; ++i) {
      const auto x = static_cast<float>(std::sin(kTwoPi * 1950 * i / 48000) + 0.1 * std::cos(0.37 * i * i));
      two.push(x);
      three.push(x);
    }
    double a[2], b[3];
    EXPECT_EQ(two.energies(a), three.energies(b));
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
  }
}

}  // namespace
