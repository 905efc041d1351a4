// The workbench's "Synchro" tab, headless, clicked by label: the clock calibration per input device,
// the clock group and its texts, the drags and steps of phase and slant, the planes image and the
// texture cache, the sync plot's geometry from the draw data.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <fmt/format.h>

#include "dsp/resampler.hpp"
#include "library/received_pictures.hpp"
#include "library/slant_phase.hpp"
#include "platform/secret_store.hpp"
#include "shell/app_harness.hpp"
#include "shell/rx_fixture.hpp"
#include "shell/station_app.hpp"
#include "sstv/sstv_modes.hpp"
#include "sstv/sstv_tx.hpp"
#include "ui/widgets.hpp"

using namespace ui;

namespace fs = std::filesystem;
using namespace quelmar;
using namespace std::chrono_literals;
using rx_fixture::eventually;
using sstv_workbench::WorkbenchTab;

namespace {

// A Martin-1-sized picture copy of `lines` lines, a vertical ramp in red, green constant, blue by row.
sstv::RxPicture picture_copy(std::size_t lines, std::uint64_t revision = 1) {
  sstv::RxPicture p = sstv::RxPicture::waiting();
  p.mode_name = "Martin 1";
  p.width = 320;
  p.height = 256;
  p.lines = lines;
  p.revision = revision;
  p.sample_rate = 48000;
  p.rgb.assign(p.width * p.height * 3, 0);
  for (std::size_t y = 0; y < p.height; ++y)
    for (std::size_t x = 0; x < p.width; ++x) {
      auto* px = p.rgb.data() + (y * p.width + x) * 3;
      px[0] = static_cast<std::uint8_t>(x * 255 / 319);
      px[1] = 100;
      px[2] = static_cast<std::uint8_t>(y);
    }
  return p;
}

class SyncTab : public ::testing::Test, public frames::AppHarness {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-sync-tab");
    start_app(dir_ / "ui-state.ron", ImVec2(1360, 1900));
    frames_after_click = 1;
    device_ = host_->add(audio::fake::input_device("RX"));
    app_->station.input = "RX";
    app_->page = Page::SstvWorkshop;
    rx_fixture::prepare(rx(), app_->library, dir_ / "data", host_, journal_,
                        [this](rx_worker_fake::FakePipeline& p, std::size_t) {
                          if (measured_) {
                            p.shown().clock_ppm = 123.4;
                            p.shown().sample_rate = 48000;
                            p.shown().lines = 10;
                            p.shown().revision += 1;
                          }
                        });
    frames(3);
  }
  void TearDown() override {
    if (rx().worker) rx().worker->reception.stop->store(true);
    for (auto& r : rx().stopping) r.stop->store(true);
    app_.reset();
    gui_.reset();
    fs::remove_all(dir_);
  }
  sstv_workbench::SstvRxState& rx() { return app_->sstv_rx; }
  station::Station& profile() { return app_->station; }
  void drag(std::string_view label, float dx, int steps) { ASSERT_TRUE(AppHarness::drag(label, dx, steps)) << label; }
  // Labels of the last frame that begin with `prefix`.
  std::vector<std::string> drawn_starting(std::string_view prefix) {
    std::vector<std::string> out;
    for (const auto& [text, rect] : ui::probe::all_last_frame())
      if (text.starts_with(prefix)) out.push_back(text);
    return out;
  }
  void start_live() {
    ASSERT_TRUE(click("▶ Démarrer RX"));
    ASSERT_TRUE(rx().worker);
    stream_ = device_->wait_for_stream(starts_++, 10s);
    ASSERT_TRUE(stream_);
    ASSERT_TRUE(eventually([&] { return stream_->feed(std::vector<float>{0.1f, 0.2f}); }));
    if (!measured_) return;
    ASSERT_TRUE(eventually([&] {
      rx().last_refresh.reset();
      frame();
      return rx().picture.clock_ppm.has_value();
    }));
  }
  int uploads(const std::string& name) {
    const auto it = gui_->textures.entries.find(name);
    return it == gui_->textures.entries.end() ? 0 : it->second.uploads;
  }

  fs::path dir_;
  std::shared_ptr<audio::fake::FakeHost> host_ = std::make_shared<audio::fake::FakeHost>();
  std::shared_ptr<audio::fake::FakeDevice> device_;
  std::shared_ptr<rx_worker_fake::Journal> journal_ = std::make_shared<rx_worker_fake::Journal>();
  std::shared_ptr<audio::fake::StreamControl> stream_;
  std::size_t starts_ = 0;
  bool measured_ = false;
};

TEST_F(SyncTab, CalibrationFollowsTheInputDeviceBothWays) {
  profile().sstv_clock_calibrations = {{"RX", 12.5}, {"Casque", -40.0}};
  profile().sstv_clock_device = "";
  frame();
  EXPECT_EQ(profile().sstv_clock_device, "RX");
  EXPECT_EQ(profile().sstv_clock_ppm, 12.5) << "loaded on any page, the workbench being drawn";

  profile().input = "Casque";
  frame();
  EXPECT_EQ(profile().sstv_clock_ppm, -40.0);
  profile().input = "Jamais étalonné";
  frame();
  EXPECT_EQ(profile().sstv_clock_device, "Jamais étalonné");
  EXPECT_EQ(profile().sstv_clock_ppm, 0.0);
  EXPECT_FALSE(profile().sstv_clock_calibrations.contains("Jamais étalonné")) << "stored only by the Synchro tab";

  // The tab, while idle, stores the current value every frame; an empty input stores nothing.
  rx().tab = WorkbenchTab::Sync;
  profile().set_sstv_clock_ppm(7.0);
  frame();
  EXPECT_EQ(profile().sstv_clock_calibrations.at("Jamais étalonné"), 7.0);
  profile().input = "";
  frame();
  EXPECT_FALSE(profile().sstv_clock_calibrations.contains(""));
  profile().input = "Casque";
  frame();
  EXPECT_EQ(profile().sstv_clock_ppm, -40.0);

  // While running, a device change loads nothing and the tab stores nothing.
  profile().input = "RX";
  frame();
  start_live();
  profile().input = "Casque";
  profile().set_sstv_clock_ppm(99.0);
  frames(2);
  EXPECT_EQ(profile().sstv_clock_device, "RX");
  EXPECT_EQ(profile().sstv_clock_ppm, 99.0);
  EXPECT_EQ(profile().sstv_clock_calibrations.at("Casque"), -40.0);
  ASSERT_TRUE(click("■ Arrêter RX"));
  EXPECT_EQ(profile().sstv_clock_device, "Casque");
  EXPECT_EQ(profile().sstv_clock_ppm, -40.0);
}

TEST_F(SyncTab, ClockGroupTextsAndTheMeasuredDeviation) {
  rx().tab = WorkbenchTab::Sync;
  frame();
  EXPECT_TRUE(ui::probe::find("Horloge : mesure en attente de synchros fiables"));
  const auto drift = drawn_starting("Dérive mesurée : ");
  ASSERT_EQ(drift.size(), 1u);
  EXPECT_EQ(drift[0], "Dérive mesurée : en attente de 5 synchros · décalage audio compensé : +0.0 Hz");
  EXPECT_TRUE(drawn_starting("Utiliser").empty());

  measured_ = true;
  profile().sstv_auto_clock = true;
  start_live();
  frame();
  EXPECT_TRUE(ui::probe::find("Horloge : +5.92 Hz (+123 ppm) · 48005.92 Hz"));
  EXPECT_EQ(drawn_starting("Dérive mesurée : ")[0], "Dérive mesurée : +123.4 ppm · décalage audio compensé : +0.0 Hz");
  // Shown but disabled while running, like the rest of the group.
  ASSERT_TRUE(click("Utiliser +123.4 ppm"));
  ASSERT_TRUE(click("Correction automatique de l’horloge par les synchros reçues"));
  ASSERT_TRUE(click("Remettre à zéro"));
  EXPECT_EQ(profile().sstv_clock_ppm, 0.0);
  EXPECT_TRUE(profile().sstv_auto_clock);
  profile().set_sstv_clock_ppm(5.0);
  ASSERT_TRUE(click("Remettre à zéro"));
  EXPECT_EQ(profile().sstv_clock_ppm, 5.0);

  ASSERT_TRUE(click("■ Arrêter RX"));
  ASSERT_TRUE(click("Utiliser +123.4 ppm")) << "the last picture keeps its deviation";
  EXPECT_DOUBLE_EQ(profile().sstv_clock_ppm, 123.4);
  EXPECT_DOUBLE_EQ(profile().sstv_clock_calibrations.at("RX"), 123.4);
  ASSERT_TRUE(click("Correction automatique de l’horloge par les synchros reçues"));
  EXPECT_FALSE(profile().sstv_auto_clock);

  // The next start takes the chosen value.
  measured_ = false;
  std::atomic<double> given = 0;
  std::atomic<bool> given_auto = true, built = false;
  auto inner = rx().pipeline;
  rx().pipeline = [&, inner](std::uint32_t rate, double ppm, bool auto_clock, std::optional<sstv_modes::SstvMode> m) {
    given = ppm;
    given_auto = auto_clock;
    built = true;
    return inner(rate, ppm, auto_clock, m);
  };
  start_live();
  ASSERT_TRUE(eventually([&] { return built.load(); }));
  EXPECT_DOUBLE_EQ(given, 123.4);
  EXPECT_FALSE(given_auto);
}

TEST_F(SyncTab, DragsStopAtTheirLimitsAndStepsGoPast) {
  rx().picture = picture_copy(256);
  rx().tab = WorkbenchTab::Sync;
  frame();
  drag("##sync-view", 60, 20);
  EXPECT_EQ(rx().phase, 320.0f);
  EXPECT_EQ(rx().slant, 0.0f);
  ASSERT_TRUE(click("▶"));
  EXPECT_EQ(rx().phase, 321.0f);
  ASSERT_TRUE(click("Slant / inclinaison"));
  EXPECT_TRUE(rx().drag_slant);
  drag("##sync-view", 60, 20);
  EXPECT_EQ(rx().slant, 160.0f);
  ASSERT_TRUE(click("▶"));
  ASSERT_TRUE(click("▶"));
  EXPECT_EQ(rx().slant, 162.0f);
  drag("##sync-view", -60, 20);
  EXPECT_EQ(rx().slant, -160.0f);
  ASSERT_TRUE(click("◀"));
  EXPECT_EQ(rx().slant, -161.0f);
  EXPECT_EQ(rx().phase, 321.0f);
  // Moved, the sliders bring the values back into their ranges.
  drag("Position (px)", 2, 2);
  drag("Inclinaison (px)", 2, 2);
  EXPECT_TRUE(rx().phase >= -320.0f && rx().phase <= 320.0f) << rx().phase;
  EXPECT_TRUE(rx().slant >= -160.0f && rx().slant <= 160.0f) << rx().slant;
  ASSERT_TRUE(click("Remise à zéro de l’aperçu"));
  EXPECT_EQ(rx().phase, 0.0f);
  EXPECT_EQ(rx().slant, 0.0f);

  // A drag of d points moves by d × width × 3 ÷ displayed width source pixels.
  ASSERT_TRUE(click("Phase"));
  const float shown = ui::probe::find("##sync-view")->width();
  drag("##sync-view", 7, 1);
  EXPECT_NEAR(rx().phase, 7.0f * 320 * 3 / shown, 1e-3);

  // No line received: the drag does nothing, the retouched picture and its buttons are hidden.
  rx().picture = picture_copy(0, 2);
  rx().phase = 0;
  frame();
  drag("##sync-view", 60, 5);
  EXPECT_EQ(rx().phase, 0.0f);
  EXPECT_FALSE(ui::probe::find("##rx-corrected"));
  EXPECT_FALSE(ui::probe::find("Exporter la correction"));
  ASSERT_TRUE(click("Réinitialiser")) << "drawn, disabled";
}

TEST_F(SyncTab, PlanesImageFromTheCorrectedPicture) {
  sstv::RgbPicture pic{4, 3, {}};
  for (std::uint8_t i = 0; i < 36; ++i) pic.rgb.push_back(static_cast<std::uint8_t>(i + 1));
  const auto planes = sstv_workbench::sync_planes_image(pic, 2);
  ASSERT_EQ(planes.width, 12u);
  ASSERT_EQ(planes.height, 3u);
  for (std::size_t y = 0; y < 3; ++y)
    for (std::size_t x = 0; x < 12; ++x) {
      const std::uint8_t want = y < 2 ? pic.pixel(x % 4, y)[x / 4] : 0;
      for (int c = 0; c < 3; ++c) ASSERT_EQ(planes.pixel(x, y)[c], want) << x << "," << y;
    }
  EXPECT_EQ(sstv_workbench::sync_planes_image(pic, 0).rgb, std::vector<std::uint8_t>(12 * 3 * 3, 0));
  EXPECT_EQ(sstv_workbench::sync_planes_image(pic, 99).rgb, sstv_workbench::sync_planes_image(pic, 3).rgb);
}

TEST_F(SyncTab, TexturesRebuiltOnlyWhenRevisionPhaseOrSlantChange) {
  rx().picture = picture_copy(100);
  rx().tab = WorkbenchTab::Sync;
  frames(3);
  EXPECT_EQ(uploads("sync-planes"), 1);
  EXPECT_EQ(uploads("rx-corrected"), 1);
  EXPECT_EQ(gui_->textures.entries.at("sync-planes").width, 960);
  rx().phase = 2.5f;
  frames(3);
  EXPECT_EQ(uploads("sync-planes"), 2);
  EXPECT_EQ(uploads("rx-corrected"), 2);
  rx().slant = -3.0f;
  frames(2);
  EXPECT_EQ(uploads("sync-planes"), 3);
  rx().picture.revision += 1;
  frames(2);
  EXPECT_EQ(uploads("sync-planes"), 4);
  EXPECT_EQ(uploads("rx-corrected"), 4);
  frames(5);
  EXPECT_EQ(uploads("sync-planes"), 4);
  EXPECT_EQ(uploads("rx-corrected"), 4);

  // A new reception counts its revisions from the start again: its picture at the revision last
  // shown, seen after another tab, is a different picture and is drawn.
  const std::uint64_t shown = rx().picture.revision;
  rx().tab = WorkbenchTab::Receive;
  start_live();
  ASSERT_TRUE(click("■ Arrêter RX"));
  rx().picture = picture_copy(50, shown);
  rx().tab = WorkbenchTab::Sync;
  frames(2);
  EXPECT_EQ(uploads("sync-planes"), 5);
  EXPECT_EQ(uploads("rx-corrected"), 5);
}

// What a texture of `picture` holds: its pixels as opaque RGBA.
std::vector<std::uint8_t> rgba_of(const sstv::RgbPicture& picture) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < picture.rgb.size(); i += 3)
    out.insert(out.end(), {picture.rgb[i], picture.rgb[i + 1], picture.rgb[i + 2], 255});
  return out;
}

// Both textures show the values the drag or the slider left, whatever the frame in which they moved.
TEST_F(SyncTab, TexturesShowTheValuesAfterADrag) {
  gui_->textures.keep_pixels = true;
  rx().picture = picture_copy(200);
  rx().tab = WorkbenchTab::Sync;
  frame();
  struct Case {
    const char* what;
    const char* target;
    bool drag_slant;
  } cases[] = {{"phase by the sync view", "##sync-view", false},
               {"slant by the sync view", "##sync-view", true},
               {"phase by its slider", "Position (px)", false},
               {"slant by its slider", "Inclinaison (px)", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    rx().phase = rx().slant = 0.0f;
    rx().drag_slant = c.drag_slant;
    frames(2);
    drag(c.target, 3, 6);
    ASSERT_TRUE(rx().phase != 0.0f || rx().slant != 0.0f);
    const auto corrected = sstv_library::apply_slant_phase(320, 256, rx().phase, rx().slant,
                                                           *sstv_library::rgb_image_from_decoder(rx().picture));
    EXPECT_TRUE(gui_->textures.entries.at("rx-corrected").rgba == rgba_of(corrected));
    EXPECT_TRUE(gui_->textures.entries.at("sync-planes").rgba ==
                rgba_of(sstv_workbench::sync_planes_image(corrected, rx().picture.lines)));
  }
}

// The dots' centres from the frame's draw data: the opaque vertices of `colour` inside `area`,
// grouped by nearness (a dot's vertices lie within its radius), each group's mean.
std::vector<ImVec2> dot_centres(ImU32 colour, const ui::probe::Rect& area) {
  std::vector<std::pair<ImVec2, int>> sums;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l)
    for (const auto& v : data->CmdLists[l]->VtxBuffer) {
      if (v.col != colour || v.pos.x < area.min.x || v.pos.x > area.max.x || v.pos.y < area.min.y ||
          v.pos.y > area.max.y)
        continue;
      auto near = std::find_if(sums.begin(), sums.end(), [&](const auto& s) {
        return std::abs(s.first.x / s.second - v.pos.x) < 5 && std::abs(s.first.y / s.second - v.pos.y) < 5;
      });
      if (near == sums.end()) near = sums.insert(sums.end(), {ImVec2(0, 0), 0});
      near->first.x += v.pos.x;
      near->first.y += v.pos.y;
      near->second += 1;
    }
  std::vector<ImVec2> centres;
  for (const auto& [sum, n] : sums) centres.emplace_back(sum.x / n, sum.y / n);
  return centres;
}

TEST_F(SyncTab, SyncPlotGeometryFromTheDrawData) {
  const ImU32 green = IM_COL32(144, 238, 144, 255), yellow = IM_COL32(255, 255, 0, 255);
  rx().tab = WorkbenchTab::Sync;
  rx().picture = picture_copy(2);
  rx().picture.sync_offsets = {{true, 40.0f}, {false, 0.0f}};
  frames(2);
  auto area = ui::probe::find("##sync-plot");
  ASSERT_TRUE(area);
  EXPECT_EQ(area->height(), 105.0f);
  const float centre = (area->min.y + area->max.y) / 2;
  const auto greens = dot_centres(green, *area), yellows = dot_centres(yellow, *area);
  ASSERT_EQ(greens.size(), 1u);
  ASSERT_EQ(yellows.size(), 1u);
  EXPECT_NEAR(greens[0].x, area->min.x + 60, 0.6);
  EXPECT_NEAR(greens[0].y, centre - 2.7f * 17, 0.6) << "clamped to +17 ms";
  EXPECT_NEAR(yellows[0].x, area->max.x - 10, 0.6);
  EXPECT_NEAR(yellows[0].y, centre, 0.6);

  // A single record at left + 60; −17 ms below, on the −17 ms level.
  rx().picture.sync_offsets = {{true, -30.0f}};
  frame();
  area = ui::probe::find("##sync-plot");
  const auto one = dot_centres(green, *area);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_NEAR(one[0].x, area->min.x + 60, 0.6);
  EXPECT_NEAR(one[0].y, (area->min.y + area->max.y) / 2 + 2.7f * 17, 0.6);

  // The grid labels; the minus sign has a glyph of its own at the label size.
  for (const char* text : {"−15 ms", "0 ms", "+15 ms"}) EXPECT_TRUE(ui::probe::find(text)) << text;
  const auto minus = ui::probe::find("−15 ms");
  EXPECT_NEAR((minus->min.y + minus->max.y) / 2, (area->min.y + area->max.y) / 2 + 2.7f * 15, 0.6);
  EXPECT_NE(ui::font_for(11.0f, false)->FindGlyphNoFallback(0x2212), nullptr);

  const auto dots = sstv_workbench::sync_plot_dots({{true, 0}, {false, 5}, {true, -1}}, ImVec2(0, 0), ImVec2(470, 100));
  ASSERT_EQ(dots.size(), 3u);
  EXPECT_FLOAT_EQ(dots[1].x, 60 + 0.5f * 400);
  EXPECT_FLOAT_EQ(dots[1].y, 50) << "an unmeasured record sits on the centre";
  EXPECT_FLOAT_EQ(dots[2].y, 52.7f);
}

}  // namespace

namespace {

// Centre column of the bright bar in `row` of the picture copy (weighted by brightness above 128).
double bar_centre(const sstv::RxPicture& p, std::size_t row) {
  double sum = 0, weight = 0;
  for (std::size_t x = 0; x < p.width; ++x) {
    const auto* px = p.rgb.data() + (row * p.width + x) * 3;
    const double v = (px[0] + px[1] + px[2]) / 3.0 - 128.0;
    if (v > 0) {
      sum += v * static_cast<double>(x);
      weight += v;
    }
  }
  return weight > 0 ? sum / weight : -1;
}

// The signal with its 1200 Hz stretches from sample `from` on replaced by the 1500 Hz black level, as a
// reception whose syncs fade out: the decoder then places the lines by its clock alone. A stretch runs
// between upward zero crossings 38 to 42 samples apart (about 1200 Hz at 48000 Hz) and gets a whole
// number of cycles, so the phase stays continuous.
std::vector<float> syncs_faded(std::vector<float> s, std::size_t from) {
  std::vector<std::size_t> up;
  for (std::size_t i = std::max<std::size_t>(from, 1); i < s.size(); ++i)
    if (s[i - 1] < 0 && s[i] >= 0) up.push_back(i);
  std::size_t k = 0;
  while (k + 1 < up.size()) {
    const auto is_sync = [&](std::size_t j) { return up[j + 1] - up[j] >= 38 && up[j + 1] - up[j] <= 42; };
    if (!is_sync(k)) {
      ++k;
      continue;
    }
    std::size_t end = k + 1;
    while (end + 1 < up.size() && is_sync(end)) ++end;
    const std::size_t a = up[k], n = up[end] - a;
    const double cycles = std::max(1.0, std::round(static_cast<double>(n) * 1500.0 / 48000.0));
    for (std::size_t i = 0; i < n; ++i)
      s[a + i] = static_cast<float>(sstv_tx::TONE_AMPLITUDE * std::sin(2 * std::numbers::pi * cycles * i / n));
    k = end;
  }
  return s;
}

// Bar centre of the last rows minus that of the first rows (rows 20–39 and the 20 before the last 20).
double bar_slant(const sstv::RxPicture& p) {
  double top = 0, bottom = 0;
  for (std::size_t i = 0; i < 20; ++i) {
    top += bar_centre(p, 20 + i);
    bottom += bar_centre(p, p.height - 40 + i);
  }
  return (bottom - top) / 20;
}

}  // namespace

// A Martin 1 picture with a vertical bar from the transmit chain, recorded by a receiver whose clock
// runs 1000 ppm fast, decoded by the real receive worker: the deviation measured on a clean recording
// and taken with "Utiliser …" straightens, with the automatic clock off, a recording whose syncs fade
// out after 70 s (from line 155 on), which leans without it. (The decoder rounds each predicted line
// start to a whole sample, 0.15 sample too late here: over a longer fade that alone adds a pixel.)
TEST_F(SyncTab, CalibrationEndToEnd) {
  const sstv_modes::SstvMode* mode = nullptr;
  for (const auto& m : sstv_modes::MODES)
    if (m.name == std::string_view("Martin 1")) mode = &m;
  ASSERT_TRUE(mode);
  sstv::RgbPicture card = sstv::RgbPicture::filled(mode->width, mode->height, 40, 40, 40);
  for (std::size_t y = 0; y < card.height; ++y)
    for (std::size_t x = 150; x < 162; ++x) std::fill_n(card.pixel(x, y), 3, std::uint8_t{230});
  std::atomic<bool> cancel{false};
  auto signal = sstv_tx::generate(card, *mode, 48000, cancel);
  ASSERT_TRUE(signal) << signal.error();
  std::vector<float> audio(24000, 0.0f);
  audio.insert(audio.end(), signal->samples->begin(), signal->samples->end());
  audio.resize(audio.size() + 24000, 0.0f);
  const std::vector<float> faded = syncs_faded(audio, 24000 + 70 * 48000);
  const auto recording = [&](const std::vector<float>& sent, const char* name) {
    *signal->samples = dsp::resample(sent, 1.0 + 1000e-6);
    const fs::path wav = dir_ / name;
    EXPECT_TRUE(sstv_tx::write_wav(wav, *signal, 0.8f));
    return wav;
  };
  const fs::path clean = recording(audio, "martin1-1000ppm.wav");
  const fs::path fading = recording(faded, "martin1-1000ppm-fading.wav");

  rx().pipeline = {};  // the real decoder
  rx().tab = WorkbenchTab::Sync;
  profile().sstv_auto_slant = false;  // the straightening must come from the clock alone
  const auto decode = [&](const fs::path& wav) {
    sstv_reception::start_sstv_rx(rx(), app_->library, profile(), wav.string(), std::nullopt);
    return eventually(
        [&] {
          rx().last_refresh.reset();
          frame();
          return !rx().running() && rx().picture.lines == mode->height;
        },
        120s);
  };

  profile().sstv_auto_clock = false;
  ASSERT_TRUE(decode(fading));
  const double uncorrected = bar_slant(rx().picture);
  EXPECT_GT(std::abs(uncorrected), 20.0) << "without correction the fading recording leans";

  profile().sstv_auto_clock = true;
  ASSERT_TRUE(decode(clean));
  ASSERT_TRUE(rx().picture.clock_ppm);
  EXPECT_NEAR(*rx().picture.clock_ppm, 1000.0, 20.0);
  frames(2);
  const std::string use = fmt::format("Utiliser {:+.1f} ppm", *rx().picture.clock_ppm);
  ASSERT_TRUE(click(use));
  EXPECT_DOUBLE_EQ(profile().sstv_clock_ppm, *rx().picture.clock_ppm);
  ASSERT_TRUE(click("Correction automatique de l’horloge par les synchros reçues"));
  ASSERT_FALSE(profile().sstv_auto_clock);
  EXPECT_DOUBLE_EQ(profile().sstv_clock_calibrations.at("RX"), profile().sstv_clock_ppm);

  ASSERT_TRUE(decode(fading));
  EXPECT_NEAR(bar_centre(rx().picture, 30), 155.5, 3.0) << "the bar is there, near its place";
  EXPECT_LT(std::abs(bar_slant(rx().picture)), 1.0) << "uncorrected: " << uncorrected;
}
