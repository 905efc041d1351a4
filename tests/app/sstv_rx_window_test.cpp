// The SSTV page of the real program under a private X server, with live reception from a private
// PulseAudio sink started through QUELMAR_TEST_RX_INPUT: the receive strip photographed at the window's
// two sizes and probed (tone marks, spectrum lines, sync triangle, waterfall, status), and the empty
// strip with its disabled Auto before any reception.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "sstv/rx_fixtures.hpp"
#include "support/layout.hpp"
#include "support/process.hpp"
#include "support/pulse.hpp"
#include "support/x11.hpp"

using namespace std::chrono_literals;

namespace {

int red(std::uint32_t c) { return static_cast<int>((c >> 16) & 0xFF); }
int green(std::uint32_t c) { return static_cast<int>((c >> 8) & 0xFF); }
int blue(std::uint32_t c) { return static_cast<int>(c & 0xFF); }

bool greyish(std::uint32_t c) {
  return red(c) > 90 && std::abs(red(c) - green(c)) < 12 && std::abs(green(c) - blue(c)) < 12;
}
bool yellowish(std::uint32_t c) { return red(c) > 90 && green(c) > 90 && blue(c) < 60 && std::abs(red(c) - green(c)) < 20; }
bool whiteish(std::uint32_t c) { return red(c) > 200 && green(c) > 200 && blue(c) > 200; }
bool cyanish(std::uint32_t c) { return red(c) < 60 && green(c) > 120 && blue(c) > 120; }
bool reddish(std::uint32_t c) { return red(c) > 120 && green(c) < 60 && blue(c) < 60; }
bool waterfall_green(std::uint32_t c) { return green(c) > 40 && red(c) < 20 && blue(c) < 20; }

// The strip's geometry in window pixels, from its reported rectangle and the zoom.
struct StripGeometry {
  float x0, y0, x1, y1, z;
  float l() const { return x0 + 49 * z; }
  float o() const { return x1 - 5 * z; }
  float top() const { return y0 + 19 * z; }
  float m() const { return y0 + 18 * z + 0.62f * ((y1 - 16 * z) - (y0 + 18 * z)); }
  float x_of(float hz) const { return l() + (o() - l()) * (hz - 1000) / 1500; }
};

// Rows of the band [y0, y1) in which one of the three columns around x matches.
template <class Match>
double share_of_rows(const test_support::Image& img, float x, float y0, float y1, Match match) {
  int hit = 0, rows = 0;
  const int cx = static_cast<int>(std::lround(x));
  for (int y = static_cast<int>(std::ceil(y0)) + 1; y < static_cast<int>(y1) - 1; ++y, ++rows)
    for (int dx = -1; dx <= 1; ++dx)
      if (match(img.pixel(cx + dx, y))) {
        ++hit;
        break;
      }
  return rows ? static_cast<double>(hit) / rows : 0.0;
}

template <class Match>
int count_in(const test_support::Image& img, float x0, float y0, float x1, float y1, Match match) {
  int n = 0;
  for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y)
    for (int x = static_cast<int>(x0); x < static_cast<int>(x1); ++x) n += match(img.pixel(x, y)) ? 1 : 0;
  return n;
}

class SstvRxWindow : public ::testing::Test {
 protected:
  void start(const std::map<std::string, std::string>& extra) {
    ASSERT_TRUE(test_support::on_path("Xvfb")) << "Xvfb manquant : lancer scripts/install-deps.sh";
    x_ = std::make_unique<test_support::Xvfb>();
    ASSERT_FALSE(x_->display().empty()) << "Xvfb n’a pas démarré";
    data_ = test_support::make_temp_dir();
    std::map<std::string, std::string> env = {
        {"DISPLAY", x_->display()}, {"QUELMAR_DATA_DIR", data_}, {"QUELMAR_LAYOUT_DUMP", layout_file()}};
    env.insert(extra.begin(), extra.end());
    app_ = test_support::spawn({QUELMAR_EXE}, env, data_ + "/quelmar.log");
    ASSERT_GT(app_.pid, 0);
    conn_ = std::make_unique<test_support::XConnection>(x_->display());
    ASSERT_TRUE(conn_->ok());
    auto win = conn_->find_window("Quelmar • Station satellite");
    ASSERT_TRUE(win) << "fenêtre introuvable";
    win_ = win->id;
  }
  void TearDown() override {
    if (win_) conn_->request_close(win_);
    if (app_.pid > 0) app_.wait_for(10s);
    conn_.reset();
    if (!data_.empty()) std::filesystem::remove_all(data_);
  }
  std::string layout_file() const { return data_ + "/layout.txt"; }

  // The layout once it holds `label` (at most 10 s).
  test_support::Layout layout_with(const std::string& label) {
    test_support::Layout layout;
    for (int i = 0; i < 100; ++i) {
      layout = test_support::read_layout(layout_file());
      if (layout.find(label)) return layout;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << "« " << label << " » absent du relevé";
    return layout;
  }
  void open_sstv_page() {
    const auto layout = layout_with("Atelier SSTV");
    const auto pill = layout.find("Atelier SSTV");
    ASSERT_TRUE(pill);
    conn_->move_pointer(win_, static_cast<int>(pill->cx()), static_cast<int>(pill->cy()));
    std::this_thread::sleep_for(100ms);
    conn_->click(win_, static_cast<int>(pill->cx()), static_cast<int>(pill->cy()));
    std::this_thread::sleep_for(300ms);
    conn_->move_pointer(win_, 5, 5);
    for (int i = 0; i < 50 && test_support::read_layout(layout_file()).page != 2; ++i) std::this_thread::sleep_for(100ms);
    ASSERT_EQ(test_support::read_layout(layout_file()).page, 2);
  }
  StripGeometry strip(const test_support::Layout& layout) {
    const auto r = layout.find("##rx-strip");
    EXPECT_TRUE(r);
    if (!r) return {0, 0, 0, 0, 1};
    return {r->x0, r->y0, r->x1, r->y1, layout.zoom};
  }
  test_support::Image capture(const std::string& name) {
    auto img = conn_->capture(win_);
    EXPECT_TRUE(img);
    if (!img) return {};
    test_support::write_png(std::string(QUELMAR_BINARY_DIR) + "/" + name + ".png", *img);
    return *img;
  }
  std::optional<test_support::Placed> status_item(const test_support::Layout& layout) {
    for (const auto& p : layout.items)
      if (p.label.starts_with("1000–2500 Hz") || p.label.starts_with("Spectre / waterfall")) return p;
    return std::nullopt;
  }

  std::unique_ptr<test_support::Xvfb> x_;
  std::string data_;
  test_support::Process app_;
  std::unique_ptr<test_support::XConnection> conn_;
  unsigned long win_ = 0;
};

TEST_F(SstvRxWindow, LiveReceptionStripAtBothWindowSizes) {
  test_support::PulseServer server;
  ASSERT_TRUE(server.ok()) << server.error();
  // Robot 36 with a steady 1200 Hz tone beside it, so that the sync triangle stays up.
  const auto& mode = rx_fixtures::mode_named("Robot 36");
  auto signal = rx_fixtures::transmit(rx_fixtures::smooth_card(mode.width, mode.height), mode);
  ASSERT_FALSE(signal.empty());
  for (std::size_t i = 0; i < signal.size(); ++i)
    signal[i] = 0.5f * signal[i] + 0.2f * static_cast<float>(std::sin(2 * M_PI * 1200.0 * static_cast<double>(i) / 48000));
  const std::string raw = server.folder() + "/live.f32";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(signal.data()), static_cast<std::streamsize>(signal.size() * sizeof(float)));

  auto env = server.client_env();
  env["QUELMAR_TEST_RX_INPUT"] = "pulse";
  start(env);
  if (HasFatalFailure()) return;
  open_sstv_page();
  if (HasFatalFailure()) return;
  std::this_thread::sleep_for(3s);  // a new recording on a monitor delivers nothing at first
  auto player = test_support::spawn({"pacat", "--playback", "--raw", "--format=float32le", "--rate=48000",
                                     "--channels=1", "--device=" + server.sink(), raw},
                                    server.client_env());
  ASSERT_GT(player.pid, 0);
  std::this_thread::sleep_for(8s);  // about 40 waterfall rows

  for (const auto& [width, height] : {std::pair{1360, 900}, std::pair{1000, 700}}) {
    SCOPED_TRACE(width);
    if (width != 1360) {
      conn_->resize(win_, width, height);
      std::this_thread::sleep_for(1500ms);
    }
    const auto layout = layout_with("##rx-strip");
    const auto img = capture("sstv-rx-live-" + std::to_string(width));
    ASSERT_EQ(img.width, width);
    const auto g = strip(layout);
    const auto status = status_item(layout);
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->label.starts_with("1000–2500 Hz · ") && status->label.ends_with(" dBFS · RX actif"))
        << status->label;
    // The header's rule on the central width W in points: the left column from 1100 on.
    const float w = static_cast<float>(width) / g.z - (218 + 44);
    const float column = w >= 1100 ? std::clamp(w * 0.42f, 420.0f, 680.0f) : w;
    EXPECT_NEAR(g.x1 - g.x0, column * g.z, 2);

    // The solid mark at 1200 Hz and the dashed yellow one at 1900 Hz, down to the spectrum band's end.
    const double solid = share_of_rows(img, g.x_of(1200), g.top(), g.m(), greyish);
    const double dashed = share_of_rows(img, g.x_of(1900), g.top(), g.m(), yellowish);
    RecordProperty("mark_1200_share_" + std::to_string(width), std::to_string(solid));
    EXPECT_GT(solid, 0.6) << "x(1200) = " << g.x_of(1200);
    EXPECT_GT(dashed, 0.3) << "x(1900) = " << g.x_of(1900);
    EXPECT_LT(dashed, 0.85) << "dashed, not solid";
    EXPECT_LT(share_of_rows(img, g.x_of(1900), g.m() + 4 * g.z, g.y1 - 17 * g.z, yellowish), 0.1)
        << "the marks stop at the spectrum band";
    // The two spectrum lines, the sync triangle and the waterfall.
    EXPECT_GT(count_in(img, g.l(), g.top(), g.o(), g.m(), cyanish), 20);
    EXPECT_GT(count_in(img, g.l(), g.top(), g.o(), g.m(), reddish), 20);
    EXPECT_GT(count_in(img, g.x_of(1150), g.y0 + 21 * g.z, g.x_of(1250), g.y0 + 28 * g.z, whiteish), 4);
    const int lit = count_in(img, g.l(), g.m() + 4 * g.z, g.o(), g.y1 - 18 * g.z, waterfall_green);
    EXPECT_GT(lit, 100) << "waterfall";
  }
  player.terminate();
}

TEST_F(SstvRxWindow, BeforeAnyReceptionTheStripIsEmptyAndAutoDisabled) {
  start({});
  if (HasFatalFailure()) return;
  open_sstv_page();
  if (HasFatalFailure()) return;
  auto layout = layout_with("Spectre / waterfall · démarrer RX");
  const auto img = capture("sstv-rx-empty-1360");
  const auto g = strip(layout);
  EXPECT_EQ(count_in(img, g.l(), g.top(), g.o(), g.y1 - 17 * g.z, cyanish), 0);
  EXPECT_EQ(count_in(img, g.l(), g.m() + 4 * g.z, g.o(), g.y1 - 18 * g.z, waterfall_green), 0);
  EXPECT_EQ(count_in(img, g.x0 + 7 * g.z, g.y0 + 20 * g.z, g.x0 + 39 * g.z, g.y1 - 18 * g.z,
                     [](std::uint32_t c) { return !(red(c) < 8 && green(c) < 8 && blue(c) < 8); }),
            0)
      << "the level meter is empty";
  EXPECT_GT(share_of_rows(img, g.x_of(1200), g.top(), g.m(), greyish), 0.9);
  const auto autob = layout.find("Auto");
  ASSERT_TRUE(autob);
  conn_->move_pointer(win_, static_cast<int>(autob->cx()), static_cast<int>(autob->cy()));
  layout = layout_with("Démarrer la réception d’abord");
  capture("sstv-rx-empty-auto-hover");
}

}  // namespace
