// The shell's event loop in a real window under a private X server: idle frame rate, wake-ups from a
// worker, auto-save and the save at exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "profile/station_json.hpp"
#include "shell/native.hpp"
#include "shell/station_app.hpp"
#include "support/process.hpp"
#include "support/x11.hpp"

using namespace ui;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ui::SteadyClock;

namespace {

struct Record {
  std::vector<SteadyClock::time_point> frames;
  int saves = 0;
  int saves_before_exit = -1;
  SteadyClock::time_point start;
  std::optional<SteadyClock::time_point> poked;
};

class CountingApp : public ui::GuiApp {
 public:
  CountingApp(Record& r, ui::RepaintHandle repaint) : r_(r) {
    r_.start = SteadyClock::now();
    // A worker that sleeps, then asks for a frame once.
    worker_ = std::thread([this, repaint] {
      std::this_thread::sleep_for(2500ms);
      r_.poked = SteadyClock::now();
      repaint.request_repaint();
    });
  }
  ~CountingApp() override { worker_.join(); }
  void update(ui::GuiContext& ctx) override {
    r_.frames.push_back(SteadyClock::now());
    ImGui::Begin("compteur");
    ImGui::Text("images : %zu", r_.frames.size());
    ImGui::End();
    ctx.request_repaint_after(1s);
    if (SteadyClock::now() - r_.start > 4200ms) ctx.request_close();
  }
  void save(ui::Storage& storage) override {
    ++r_.saves;
    storage.set_string("sauvegardes", std::to_string(r_.saves));
  }
  void on_exit() override { r_.saves_before_exit = r_.saves; }
  std::chrono::milliseconds auto_save_interval() const override { return 300ms; }

 private:
  Record& r_;
  std::thread worker_;
};

}  // namespace

TEST(NativeLoop, IdleAboutOneFrameASecondWorkerWakesAtOnceSavesOnScheduleAndAtExit) {
  ASSERT_TRUE(test_support::on_path("Xvfb"));
  test_support::Xvfb x;
  ASSERT_FALSE(x.display().empty());
  ::setenv("DISPLAY", x.display().c_str(), 1);
  const fs::path dir = test_support::make_temp_dir("quelmar-loop");
  Record r;
  quelmar::NativeOptions options;
  options.title = "Boucle";
  options.app_id = "quelmar-test";
  options.width = 640;
  options.height = 480;
  options.persistence_path = dir / "ui-state.ron";
  const int rc = quelmar::run_native(options, [&](quelmar::CreationContext& c) -> std::unique_ptr<ui::GuiApp> {
    return std::make_unique<CountingApp>(r, c.gui.repaint());
  });
  ASSERT_EQ(rc, 0);
  ASSERT_TRUE(r.poked);

  // Idle stretch between the start-up frames and the poke: about one frame a second.
  int idle = 0;
  for (const auto& t : r.frames)
    if (t > r.start + 600ms && t < *r.poked) ++idle;
  EXPECT_GE(idle, 1);
  EXPECT_LE(idle, 3) << "la boucle ne doit pas tourner à vide";
  // The worker's request is served at once, not at the next second.
  auto after = std::find_if(r.frames.begin(), r.frames.end(), [&](auto t) { return t >= *r.poked; });
  ASSERT_NE(after, r.frames.end());
  EXPECT_LT(*after - *r.poked, 200ms);
  EXPECT_LT(r.frames.size(), 30u);

  // Auto-save every 300 ms over about 4 s, then the save at exit, before on_exit.
  EXPECT_GE(r.saves, 8);
  EXPECT_EQ(r.saves_before_exit, r.saves);
  ui::Storage stored(dir / "ui-state.ron");
  EXPECT_EQ(stored.get_string("sauvegardes"), std::to_string(r.saves));
  EXPECT_TRUE(stored.get_string(ui::kGuiMemoryKey));
  fs::remove_all(dir);
}

namespace {

// StationApp as the shell drives it, with the auto-save interval shortened through the interface.
class QuickSaving : public ui::GuiApp {
 public:
  QuickSaving(std::unique_ptr<quelmar::StationApp> app, fs::path file, bool& seen_while_running)
      : seen_while_running(seen_while_running), app_(std::move(app)), file_(std::move(file)) {
    start_ = SteadyClock::now();
  }
  void update(ui::GuiContext& ctx) override {
    app_->update(ctx);
    const auto age = SteadyClock::now() - start_;
    if (age > 1500ms && !seen_while_running) {
      // Written by an auto-save, long before the exit.
      ui::Storage on_disk(file_);
      if (auto text = on_disk.get_string(quelmar::kStationKey)) {
        auto read = station::read_station_json(*text);
        seen_while_running = read && read->callsign == "F4RUN";
      }
    }
    if (age > 2500ms) {
      app_->station.callsign = "F4END";  // changed in the last frame: only the exit save has it
      ctx.request_close();
    }
  }
  void save(ui::Storage& storage) override { app_->save(storage); }
  void on_exit() override { app_->on_exit(); }
  std::chrono::milliseconds auto_save_interval() const override { return 250ms; }
  std::array<float, 4> clear_color() const override { return app_->clear_color(); }

  bool& seen_while_running;

 private:
  std::unique_ptr<quelmar::StationApp> app_;
  fs::path file_;
  SteadyClock::time_point start_;
};

}  // namespace

TEST(NativeLoop, StationAppIsSavedPeriodicallyAndAtExit) {
  test_support::Xvfb x;
  ASSERT_FALSE(x.display().empty());
  ::setenv("DISPLAY", x.display().c_str(), 1);
  const fs::path dir = test_support::make_temp_dir("quelmar-loop");
  quelmar::NativeOptions options;
  options.title = "Quelmar • Station satellite";
  options.app_id = "quelmar";
  options.width = 1000;
  options.height = 700;
  options.persistence_path = dir / "ui-state.ron";
  bool seen_while_running = false;
  const int rc = quelmar::run_native(options, [&](quelmar::CreationContext& c) -> std::unique_ptr<ui::GuiApp> {
    auto app = quelmar::main::app_new(c, {std::make_unique<secret_store::MemoryStore>(), {}});
    app->station.callsign = "F4RUN";
    return std::make_unique<QuickSaving>(std::move(app), dir / "ui-state.ron", seen_while_running);
  });
  ASSERT_EQ(rc, 0);
  EXPECT_TRUE(seen_while_running) << "sauvegarde automatique pendant la session";
  ui::Storage stored(dir / "ui-state.ron");
  auto text = stored.get_string(quelmar::kStationKey);
  ASSERT_TRUE(text);
  auto read = station::read_station_json(*text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->callsign, "F4END");
  fs::remove_all(dir);
}
