// The receiver's low-pass taps and the line clean-up of a re-send request, as the workshop relies
// on them.
#include <gtest/gtest.h>

#include <cmath>

#include "modem/drm_mot.hpp"
#include "modem/drm_rx.hpp"

namespace {

TEST(ModemRoutines, LowpassTaps) {
  const auto taps = drm_rx::lowpass_taps(240.0, 1320.0 / 48000.0, 481);
  ASSERT_EQ(taps.size(), 481u);
  EXPECT_NEAR(taps[240], 0.055f, 1e-7f);
  EXPECT_NEAR(taps.front(), 0.0f, 1e-9f);
  EXPECT_NEAR(taps.back(), 0.0f, 1e-9f);
  for (std::size_t i = 0; i < taps.size(); ++i) EXPECT_EQ(taps[i], taps[taps.size() - 1 - i]) << i;
  // The receiver's own filter at 48 kHz and 44.1 kHz: 481 and 441 taps summing to 1.
  for (const auto& [rate, count] : {std::pair{48000u, 481u}, std::pair{44100u, 441u}}) {
    const drm_rx::FrontEnd front(rate);
    const auto own = front.taps();
    EXPECT_EQ(own.size(), count) << rate;
    double sum = 0;
    for (float t : own) sum += t;
    EXPECT_NEAR(sum, 1.0, 1e-5) << rate;
  }
}

TEST(ModemRoutines, CollectNonemptyLines) {
  using Lines = std::vector<std::string_view>;
  const std::pair<const char*, Lines> table[] = {
      {"12\n\n  H_OK  \n\n-99\n", {"12", "H_OK", "-99"}},
      {"", {}},
      {"\n \n\t\n", {}},
      {"a\r\n b\t\n", {"a", "b"}},
      {"\xc2\xa0x\xc2\xa0\n", {"x"}},  // no-break spaces are white space too
  };
  for (const auto& [text, lines] : table) {
    SCOPED_TRACE(text);
    EXPECT_EQ(drm_mot::collect_nonempty_lines(text), lines);
  }
}

}  // namespace
