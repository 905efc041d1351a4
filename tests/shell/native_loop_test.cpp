// The shell's event loop in a real window under a private X server: idle frame rate, wake-ups from a
// worker, auto-save and the save at exit.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "shell/native.hpp"
#include "support/process.hpp"
#include "support/x11.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using quelmar::SteadyClock;

namespace {

struct Record {
  std::vector<SteadyClock::time_point> frames;
  int saves = 0;
  int saves_before_exit = -1;
  SteadyClock::time_point start;
  std::optional<SteadyClock::time_point> poked;
};

class CountingApp : public quelmar::GuiApp {
 public:
  CountingApp(Record& r, quelmar::RepaintHandle repaint) : r_(r) {
    r_.start = SteadyClock::now();
    // A worker that sleeps, then asks for a frame once.
    worker_ = std::thread([this, repaint] {
      std::this_thread::sleep_for(2500ms);
      r_.poked = SteadyClock::now();
      repaint.request_repaint();
    });
  }
  ~CountingApp() override { worker_.join(); }
  void update(quelmar::GuiContext& ctx) override {
    r_.frames.push_back(SteadyClock::now());
    ImGui::Begin("compteur");
    ImGui::Text("images : %zu", r_.frames.size());
    ImGui::End();
    ctx.request_repaint_after(1s);
    if (SteadyClock::now() - r_.start > 4200ms) ctx.request_close();
  }
  void save(quelmar::Storage& storage) override {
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
  const int rc = quelmar::run_native(options, [&](quelmar::CreationContext& c) -> std::unique_ptr<quelmar::GuiApp> {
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
  quelmar::Storage stored(dir / "ui-state.ron");
  EXPECT_EQ(stored.get_string("sauvegardes"), std::to_string(r.saves));
  EXPECT_TRUE(stored.get_string(quelmar::kGuiMemoryKey));
  fs::remove_all(dir);
}
