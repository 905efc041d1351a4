// The viewer and the history in headless frames: the scale, the caption and details line, the rows,
// their buttons and what the buttons ask for.
#include "workshop/received_view.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "core/file.hpp"
#include "image/image_export.hpp"
#include "rx_fakes.hpp"
#include "ui/frame_harness.hpp"

namespace {

using namespace drm_workshop;
using workshop_test::TempFolder;

// Draws the viewer and the history in headless frames and reads back through ui::probe which
// labels and sizes appeared; the probe is switched on around the frames to be examined. The scale,
// the details line and the cells of a row are plain functions, checked by value without a window.
// Buttons do not open anything themselves: the table and its card only fill a HistoryRequests, and
// carry_out_history_requests acts on it afterwards, so the tests take these two halves separately.
records::Reception line(std::string utc, std::string call, std::optional<std::uint64_t> hz, std::string png) {
  return {std::move(utc), std::move(call), hz, "B · QAM16", "objet.jpg", std::move(png)};
}

TEST(PictureViewer, Scale) {
  struct Case {
    float available;
    std::size_t w, h;
    float drawn_w, drawn_h;
  };
  // The smallest of three limits wins: the available width, twice the picture's size, and a height
  // of 360. So 1000 x 200 is held by the width (0.6), 100 x 50 by the doubling, and 320 x 720 by
  // the height, at 360 / 720 = 0.5.
  const Case cases[] = {{600, 1000, 200, 600, 120}, {600, 100, 50, 200, 100}, {600, 320, 720, 160, 360}};
  for (const Case& c : cases) {
    const float s = view_scale(c.available, c.w, c.h);
    EXPECT_FLOAT_EQ(static_cast<float>(c.w) * s, c.drawn_w);
    EXPECT_FLOAT_EQ(static_cast<float>(c.h) * s, c.drawn_h);
  }
}

TEST(PictureViewer, DetailsLine) {
  const auto t = core::parse_iso("2026-12-15T12:02:29Z").value();
  EXPECT_EQ(details_line({"F4XXX/P", t, 14233000}), "Reçue le 15/12/2026 à 12:02 UTC · F4XXX/P · 14.233 MHz");
  // An unknown call is spelled out, whereas an unknown frequency just leaves its piece out.
  EXPECT_EQ(details_line({"", t, std::nullopt}), "Reçue le 15/12/2026 à 12:02 UTC · indicatif inconnu");
}

TEST(PictureViewer, ShownWithDetailsFromTheNewestLine) {
  frames::Harness gui;
  TempFolder dir;
  DrmWorkshop w = DrmWorkshop::new_drm(dir.path);
  // Both lines name the same picture. History runs from oldest to newest, so the details must come
  // from the second one.
  w.history = std::vector{line("2026-12-15T12:00:00Z", "F1OLD", 7000000, "p.png"),
                          line("2026-12-15T12:02:29Z", "F4XXX/P", 14233000, "p.png")};
  const auto picture = sstv::RgbPicture::filled(100, 50, 1, 2, 3);
  gui.window_frame([&] { show_picture_view(w, gui.context(), w.folders.received.folder / "p.png", picture); });
  ASSERT_TRUE(w.view);
  ASSERT_TRUE(w.qso_request);
  // Showing a picture also sets the contact request from its history line, before anything is
  // drawn.
  EXPECT_EQ(w.qso_request->call, "F4XXX/P");
  ui::probe::enable(true);
  gui.window_frame([&] { draw_picture_view(w); });
  const auto drawn = ui::probe::find("drm-view");
  ASSERT_TRUE(drawn);
  EXPECT_FLOAT_EQ(drawn->width(), 200.0f);  // enlarged twice at most
  EXPECT_FLOAT_EQ(drawn->height(), 100.0f);
  EXPECT_TRUE(ui::probe::find("p · 100 × 50"));
  EXPECT_TRUE(ui::probe::find("Reçue le 15/12/2026 à 12:02 UTC · F4XXX/P · 14.233 MHz"));
  // No details: the request stays as it was.
  w.qso_request.reset();
  // photo.png has no history line.
  gui.window_frame([&] { show_picture_view(w, gui.context(), w.folders.received.folder / "photo.png", picture); });
  EXPECT_FALSE(w.qso_request);
  gui.window_frame([&] { draw_picture_view(w); });
  EXPECT_TRUE(ui::probe::find("photo · 100 × 50"));
  // The details of the picture shown before must not linger under the new one.
  EXPECT_EQ(ui::probe::count("Reçue le 15/12/2026 à 12:02 UTC · F4XXX/P · 14.233 MHz"), 0u);
  ui::probe::enable(false);
}

// The two workshops' viewers hold their own textures: showing a picture in one leaves the other's.
TEST(PictureViewer, EachWorkshopKeepsItsTexture) {
  frames::Harness gui;
  TempFolder dir;
  DrmWorkshop drm = DrmWorkshop::new_drm(dir.path);
  DrmWorkshop turbo = DrmWorkshop::new_turbo(dir.path);
  const auto picture = sstv::RgbPicture::filled(8, 4, 1, 2, 3);
  gui.window_frame([&] {
    // Both pictures go up in the same frame and context, where a shared texture name would make
    // the second replace the first.
    show_picture_view(drm, gui.context(), drm.folders.received.folder / "a.png", picture);
    show_picture_view(turbo, gui.context(), turbo.folders.received.folder / "b.png", picture);
  });
  ASSERT_TRUE(drm.view && drm.view->texture && turbo.view && turbo.view->texture);
  EXPECT_EQ(drm.view->texture->name(), "drm-view");
  EXPECT_EQ(turbo.view->texture->name(), "drm-view-turbo");
  EXPECT_EQ(gui.context().textures().find("drm-view"), drm.view->texture->id());
  EXPECT_EQ(gui.context().textures().find("drm-view-turbo"), turbo.view->texture->id());
  turbo.view.reset();
  // Closing one viewer must release its own texture only.
  EXPECT_EQ(gui.context().textures().find("drm-view"), drm.view->texture->id());
}

TEST(ReceptionHistoryTable, Rows) {
  struct Case {
    records::Reception r;
    std::string_view date, time, call, freq, button;
  };
  // The time is shown as written in the line: 13:02+02:00 stays 13:02 and is not converted to
  // 11:02. A date that cannot be read leaves both cells empty. The button follows the extension
  // exactly as spelled, so .png gives "Voir" and .ogg "▶ Écouter", while A.PNG and x.OGG fall back
  // to "Ouvrir", as a numbered part does.
  const Case cases[] = {
      {line("2026-12-15T13:02:29+02:00", "F4XXX", 14233000, "a.png"), "15/12/2026", "13:02", "F4XXX", "14.233 MHz",
       "Voir"},
      {line("2026-12-15T13:02:29Z", "", std::nullopt, "v.ogg"), "15/12/2026", "13:02", "?", "—", "▶ Écouter"},
      {line("bad", "F4XXX", 7040000, "parties/rapport.pdf.002"), "", "", "F4XXX", "7.040 MHz", "Ouvrir"},
      {line("2026-12-15T13:02:29Z", "F4XXX", 1, "A.PNG"), "15/12/2026", "13:02", "F4XXX", "0.000 MHz", "Ouvrir"},
      {line("2026-12-15T13:02:29Z", "F4XXX", 1, "x.OGG"), "15/12/2026", "13:02", "F4XXX", "0.000 MHz", "Ouvrir"},
  };
  for (const Case& c : cases) {
    const HistoryRow row = history_row(c.r);
    EXPECT_EQ(row.date, c.date) << c.r.png;
    EXPECT_EQ(row.time, c.time);
    EXPECT_EQ(row.call, c.call);
    EXPECT_EQ(row.frequency, c.freq);
    EXPECT_EQ(row.button, c.button);
  }
}

TEST(ReceptionHistoryTable, NewestFiveHundredOfSevenHundred) {
  frames::Harness gui;
  TempFolder dir;
  std::vector<records::Reception> history;
  // The call carries the index, so the probes below can tell which rows were drawn.
  for (int i = 0; i < 700; ++i) history.push_back(line("2026-12-15T13:02:29Z", fmt::format("C{}", i), 1, "x.png"));
  // The title counts the whole history, not just the rows shown.
  EXPECT_EQ(history_title(history.size()), "Historique des réceptions (700)");
  ui::probe::enable(true);
  HistoryRequests requests;
  gui.window_frame([&] { history_table(history, dir.path, requests); });
  EXPECT_EQ(ui::probe::count("C699"), 1u);
  // Indexes 200 to 699 are the newest 500, so C200 is the oldest row still drawn and C199 the
  // first one left out.
  EXPECT_EQ(ui::probe::count("C200"), 1u);
  EXPECT_EQ(ui::probe::count("C199"), 0u);
  EXPECT_EQ(ui::probe::count("Voir"), 500u);
  ui::probe::enable(false);
}

TEST(ReceptionHistoryTable, ButtonsAskForTheirFile) {
  frames::Harness gui(ImVec2(1360, 900));
  TempFolder dir;
  const std::vector history{line("2026-12-15T13:02:29Z", "A", 1, "parties/r.pdf.002"),
                            line("2026-12-15T13:02:29Z", "B", 1, "v.ogg"),
                            line("2026-12-15T13:02:29Z", "C", 1, "p.png")};
  ui::probe::enable(true);
  HistoryRequests requests;
  // Requests are emptied before each frame, so one found afterwards was made in that very frame.
  // The copy in seen outlives the next emptying.
  const auto one = [&] {
    requests = {};
    gui.window_frame([&] { history_card(history, dir.path, requests); });
  };
  one();
  HistoryRequests seen;
  ASSERT_TRUE(gui.click_label("▶ Écouter", one, [&] { seen = requests; }));
  // A voice message is asked for through play; pictures and other files go through open.
  EXPECT_EQ(seen.play, dir.path / "v.ogg");
  ASSERT_TRUE(gui.click_label("Voir", one, [&] { seen = requests; }));
  EXPECT_EQ(seen.open, dir.path / "p.png");
  ASSERT_TRUE(gui.click_label("Ouvrir", one, [&] { seen = requests; }));
  // The stored name may contain a subfolder, which is kept when it is joined to the folder.
  EXPECT_EQ(seen.open, dir.path / "parties/r.pdf.002");
  ui::probe::enable(false);

  // Empty history: the grey text only.
  ui::probe::enable(true);
  gui.window_frame([&] { history_card({}, dir.path, requests); });
  EXPECT_TRUE(ui::probe::find("Aucune réception enregistrée pour l’instant."));
  EXPECT_FALSE(ui::probe::find("Ouvrir le fichier d’historique"));
  ui::probe::enable(false);
}

TEST(ReceptionHistoryTable, OpeningAPictureOrAMissingOne) {
  frames::Harness gui;
  TempFolder dir;
  DrmWorkshop w = DrmWorkshop::new_drm(dir.path);
  fs::create_directories(w.folders.received.folder);
  const auto rgb = sstv::RgbPicture::filled(4, 4, 9, 9, 9).rgb;
  // A real PNG, because the viewer decodes it. The stream is a temporary that closes at the end of
  // this statement, so the file is complete before it is read.
  std::ofstream(w.folders.received.folder / "p.png", std::ios::binary) << image::encode_png(4, 4, rgb).value();
  // The first member, the file to play, is left empty; only the second, the file to open, is
  // carried out.
  gui.window_frame([&] { carry_out_history_requests(w, gui.context(), {{}, w.folders.received.folder / "p.png"}); });
  ASSERT_TRUE(w.view);
  EXPECT_EQ(w.view->width, 4u);
  gui.window_frame([&] { carry_out_history_requests(w, gui.context(), {{}, w.folders.received.folder / "q.png"}); });
  EXPECT_TRUE(w.rx_text.starts_with("Image introuvable : ")) << w.rx_text;
  EXPECT_EQ(w.view->path, w.folders.received.folder / "p.png");  // the viewer keeps its picture
}

}  // namespace

namespace {

// "Ouvrir" hands the opener the folder that holds the received file, never the file itself.
TEST(ReceptionHistoryTable, OpenGivesTheFolderToTheOpener) {
  frames::Harness gui;
  TempFolder dir;
  DrmWorkshop w = DrmWorkshop::new_drm(dir.path);
  const fs::path parts = w.folders.received.folder / "parties";
  fs::create_directories(parts);
  const fs::path bin = dir.path / "bin", args = dir.path / "args";
  fs::create_directories(bin);
  // Stands in for the desktop's opener: it writes the number of its arguments and then each one on
  // its own line, as printf repeats its format until the arguments run out.
  std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << args.string() << "'\n";
  // A file written by a stream is not executable, and without this the shell script could not be
  // started.
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  // Kept so that PATH can be put back before the checks; the environment belongs to the whole
  // process, and later tests would otherwise find the fake opener.
  const std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.string() + ":" + saved_path).c_str(), 1);
  gui.window_frame([&] { carry_out_history_requests(w, gui.context(), {{}, parts / "rapport.pdf.002"}); });
  // The opener runs in a process of its own, so its output is awaited, for at most 200 x 10 ms = 2
  // s.
  for (int i = 0; i < 200 && !fs::exists(args); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The shell creates the output file before printf writes into it, so its existence alone does
  // not mean that the text is there.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ::setenv("PATH", saved_path.c_str(), 1);
  // Exactly one argument, the parties folder. The part itself was never written, only its folder
  // exists, and that is enough for the request.
  EXPECT_EQ(core::read_file(args).value_or(""), "1\n" + parts.string() + "\n");

  // A folder that is gone: the opener's refusal.
  gui.window_frame([&] { carry_out_history_requests(w, gui.context(), {{}, dir.path / "gone" / "x.pdf"}); });
  EXPECT_TRUE(w.rx_text.starts_with("Fichier introuvable : ")) << w.rx_text;
}

}  // namespace
