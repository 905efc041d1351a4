// Starting and stopping reception on the receive state, over a scripted sound device and a recording
// pipeline: what a stop stores, the partial picture, a restart, and a picture finished after the stop.
#include <gtest/gtest.h>

#include <fstream>

#include "shell/rx_fixture.hpp"

namespace {

using namespace std::chrono_literals;
using rx_fixture::eventually;
using rx_fixture::Rx;
using rx_worker_fake::FakePipeline;

// The decoder finishes pictures of these line counts in its first step.
rx_worker_fake::DecodeHook finishes(std::vector<std::size_t> lines) {
  // The line counts are captured by value because the hook outlives this call. Only the first step
  // finishes pictures, so feeding more sound would not add any.
  return [lines](FakePipeline& p, std::size_t step) {
    if (step != 1) return;
    p.shown().mode_name = "Robot 36";
    for (auto n : lines) p.finish_one(n);
  };
}

// The pictures that wait for a pass link are listed in the order they were stored, so their line
// counts serve as identities.
std::vector<std::uint64_t> stored_lines(const sstv_workbench::SstvRxState& rx) {
  std::vector<std::uint64_t> lines;
  for (const auto& s : rx.awaiting_pass_link) lines.push_back(s.lines);
  return lines;
}

TEST(SstvReception, StopStoresEveryWaitingPictureInOrder) {
  Rx t(finishes({100, 200, 300}));
  t.start();
  t.feed(1);
  // Waits until the worker has handed over all three, so the stop has a known set to store.
  ASSERT_TRUE(eventually([&] { return t.reception().pictures.size() == 3; }));
  sstv_reception::save_pending_receptions(t.rx, t.library, t.profile);
  EXPECT_FALSE(t.rx.worker);
  EXPECT_EQ(stored_lines(t.rx), (std::vector<std::uint64_t>{100, 200, 300}));
  ASSERT_EQ(t.library.entries.size(), 3u);  // newest first
  // The library lists the newest first, the reverse of the waiting list: 300 leads and 100 comes
  // last.
  EXPECT_EQ(t.library.entries[0].lines, 300u);
  EXPECT_EQ(t.library.entries[2].title, "Robot 36 · Partielle");
  for (const auto& s : t.rx.awaiting_pass_link) {
    // Each stored picture is a pair of files with the same id, the image and its description.
    EXPECT_TRUE(std::filesystem::is_regular_file(t.library.data_dir / "history" / (s.id + ".png")));
    EXPECT_TRUE(std::filesystem::is_regular_file(t.library.data_dir / "history" / (s.id + ".json")));
  }
}

TEST(SstvReception, HalfPictureIsKeptOnlyWithKeepPartial) {
  for (const bool keep : {true, false}) {
    // The hook only advances the live picture and finishes none, so whatever is stored can only
    // come from the partial one.
    Rx t([](FakePipeline& p, std::size_t step) {
      if (step != 1) return;
      p.shown().mode_name = "Martin 1";
      p.shown().lines = 120;
      p.shown().revision += 1;
    });
    t.profile.sstv_keep_partial = keep;
    t.start();
    t.feed(1);
    ASSERT_TRUE(eventually([&] { return t.live().lines == 120; }));
    // The stop copies the live picture to the panel in both cases; the profile decides only
    // whether it is also stored.
    sstv_reception::save_pending_receptions(t.rx, t.library, t.profile);
    EXPECT_EQ(t.rx.picture.lines, 120u) << "the live picture is shown after the stop";
    ASSERT_EQ(t.library.entries.size(), keep ? 1u : 0u) << keep;
    if (keep) {
      EXPECT_EQ(t.library.entries[0].title, "Martin 1 · Partielle");
    }
    ASSERT_EQ(t.rx.awaiting_pass_link.size(), keep ? 1u : 0u) << "a kept picture awaits its pass link";
    if (keep) {
      EXPECT_EQ(t.rx.awaiting_pass_link[0].lines, 120u);
      EXPECT_FALSE(t.rx.awaiting_pass_link[0].complete);
      EXPECT_EQ(t.rx.status, "Image conservée dans la mosaïque RX.");
    }
  }
}

TEST(SstvReception, StopWithoutWorkerKeepsNothing) {
  Rx t;
  t.profile.sstv_keep_partial = true;
  t.rx.picture.lines = 50;  // a partial picture on screen, but no worker
  sstv_reception::save_pending_receptions(t.rx, t.library, t.profile);
  EXPECT_TRUE(t.library.entries.empty());
  EXPECT_EQ(t.rx.picture.lines, 50u);
}

TEST(SstvReception, RestartStoresTheOldPicturesAndEmptiesThePanel) {
  Rx t(finishes({100, 200}));
  t.start();
  t.feed(1);
  ASSERT_TRUE(eventually([&] { return t.reception().pictures.size() == 2; }));
  // A shared copy of the flag, so it can still be read after the restart has replaced the worker
  // that owned it.
  const auto old_stop = t.reception().stop;
  // Fills the panel with leftovers of the old reception, so that each field checked below shows
  // whether the restart reset it.
  t.rx.bins = {1, 2, 3};
  t.rx.smoothed = {1, 2, 3};
  t.rx.floor = -60;
  t.rx.waterfall.push_front({});
  t.rx.waterfall_texture = ImTextureID(nullptr);
  t.rx.picture.lines = 10;
  t.rx.uploaded_version = 7;

  t.start();
  EXPECT_TRUE(old_stop->load());
  // The new worker needs a flag of its own: with the old one, already set, it would stop at once.
  EXPECT_NE(t.reception().stop, old_stop);
  EXPECT_TRUE(t.rx.worker->live);
  EXPECT_EQ(stored_lines(t.rx), (std::vector<std::uint64_t>{100, 200}));
  EXPECT_TRUE(t.rx.bins.empty() && t.rx.smoothed.empty() && t.rx.waterfall.empty());
  EXPECT_FALSE(t.rx.floor || t.rx.waterfall_texture || t.rx.uploaded_version);
  EXPECT_EQ(t.rx.picture.lines, 0u);
  EXPECT_EQ(t.rx.picture.status, "En attente d’un en-tête VIS SSTV");
  // The empty picture already has its full buffer, 640 by 496 pixels of three bytes, or 952,320
  // bytes.
  EXPECT_EQ(t.rx.picture.rgb.size(), 640u * 496u * 3u);
  const auto name = std::filesystem::path(t.rx.export_path).filename().string();
  EXPECT_EQ(std::filesystem::path(t.rx.export_path).parent_path(), t.library.data_dir);
  // The fixed beginning and ending take 10 and 4 characters, which leaves 15 for the part between
  // them.
  EXPECT_TRUE(name.starts_with("reception-") && name.ends_with(".png") && name.size() == 29) << name;
}

TEST(SstvReception, APictureFinishedAfterTheStopIsStillStored) {
  // The hook reads this by reference, so it may be filled after the start, provided that happens
  // before the first sound is fed. It is declared before the fixture and therefore outlives it.
  std::shared_ptr<std::atomic<bool>> stop_flag;
  auto handed_over = std::make_shared<std::atomic<bool>>(false);
  Rx t([&](FakePipeline& p, std::size_t step) {
    if (step != 1) return;
    rx_worker_fake::wait_flag(*stop_flag);
    p.shown().mode_name = "Scottie 1";
    std::this_thread::sleep_for(300ms);  // a stop that waited for the worker would wait this long
    p.finish_one(256);
    handed_over->store(true);
  });
  t.start();
  stop_flag = t.reception().stop;
  t.feed(1);  // the worker now sits inside its step, waiting for the stop

  const auto begun = std::chrono::steady_clock::now();
  sstv_reception::save_pending_receptions(t.rx, t.library, t.profile);
  // The limit lies well under the 300 ms the hook sleeps after seeing the flag, so a stop that
  // joined the worker would exceed it.
  EXPECT_LT(std::chrono::steady_clock::now() - begun, 150ms) << "the stop never waits for the worker";
  EXPECT_FALSE(t.rx.worker);
  // The worker is moved aside rather than dropped, so its last picture can still be collected.
  ASSERT_EQ(t.rx.stopping.size(), 1u);
  EXPECT_TRUE(t.library.entries.empty());

  // The following frames take it as soon as the worker sends it, and forget the worker once it ended.
  ASSERT_TRUE(eventually([&] { return !sstv_reception::take_stopping_receptions(t.rx, t.library, t.profile); }));
  EXPECT_TRUE(handed_over->load());
  EXPECT_TRUE(t.rx.stopping.empty());
  EXPECT_EQ(stored_lines(t.rx), std::vector<std::uint64_t>{256});
  ASSERT_EQ(t.library.entries.size(), 1u);
  EXPECT_EQ(t.library.entries[0].title, "Scottie 1 · Partielle");
}

TEST(SstvReception, FailureTexts) {
  // A library folder that cannot be made: the picture's error lands in the status, the others go on.
  Rx t(finishes({100, 200}));
  // A regular file takes the place of the data folder, so nothing can be created under it.
  const auto blocked = t.dir / "fichier";
  std::ofstream(blocked) << "x";
  t.library.data_dir = blocked;
  t.profile.sstv_keep_partial = true;
  t.start();
  t.feed(1);
  ASSERT_TRUE(eventually([&] { return t.reception().pictures.size() == 2; }));
  // The library's own text for this folder.
  sstv::RxPicture probe = sstv::RxPicture::waiting();
  probe.lines = 1;
  // Obtains the expected error from the library itself, so the test does not depend on the wording
  // of the system.
  const auto refused = sstv_library::add_decoded_picture(t.library, probe);
  ASSERT_FALSE(refused);
  ASSERT_FALSE(refused.error().empty());
  sstv_reception::save_pending_receptions(t.rx, t.library, t.profile);
  EXPECT_EQ(t.rx.status, "Sauvegarde : " + refused.error());
  // A picture that could not be stored must not wait for a pass link, as there is no entry to
  // attach it to.
  EXPECT_TRUE(t.rx.awaiting_pass_link.empty());

  t.rx.picture.lines = 30;
  // Keeping the picture by hand meets the same error but reports it under another prefix.
  sstv_workbench::keep_current_picture(t.rx, t.library);
  EXPECT_EQ(t.rx.status, "Enregistrement impossible : " + refused.error());
}

TEST(SstvReception, AutoSaveOffStoresNothing) {
  Rx t(finishes({100}));
  // The finished picture is still handed over by the worker, but the stop drops it without an
  // error or a message.
  t.profile.sstv_auto_save = false;
  t.start();
  t.feed(1);
  ASSERT_TRUE(eventually([&] { return t.reception().pictures.size() == 1; }));
  sstv_reception::save_pending_receptions(t.rx, t.library, t.profile);
  EXPECT_TRUE(t.library.entries.empty());
  EXPECT_TRUE(t.rx.status.empty());
}

TEST(SstvReception, WorkerGetsTheProfileAndTheSharedCells) {
  Rx t;
  t.profile.sstv_clock_ppm = 12.5;
  t.profile.sstv_auto_clock = true;
  // Wraps the fake factory to check the arguments the worker is built with, then passes them on so
  // that decoding goes on as usual.
  t.rx.pipeline = [&](std::uint32_t rate, double ppm, bool auto_clock,
                      std::optional<sstv_modes::SstvMode> forced) -> core::Result<std::unique_ptr<sstv_rx::Pipeline>> {
    EXPECT_EQ(ppm, 12.5);
    EXPECT_TRUE(auto_clock);
    EXPECT_FALSE(forced);
    return rx_worker_fake::factory(t.journal)(rate, ppm, auto_clock, forced);
  };
  t.start();
  // The gain changes after the worker has started, so the decoded samples show that it reads the
  // shared cell and not a copy made at the start.
  t.rx.shared.gain->store(2.0f);
  t.feed(1);
  EXPECT_EQ(t.journal->decoded, (std::vector<float>{0.2f, 0.4f}));
  EXPECT_TRUE(t.rx.running());
  EXPECT_TRUE(t.rx.listens_live());
}

}  // namespace
