// The poll's picker results: a file to send with its limits and name, a picture to send, photos
// copied into the send gallery, and cancelled dialogs that change nothing.
#include <gtest/gtest.h>

#include <fstream>

#include "image/image_export.hpp"
#include "rx_fakes.hpp"
#include "ui/frame_harness.hpp"
#include "workshop/drm_workshop.hpp"
#include "workshop/tx_file.hpp"

namespace {

namespace fs = std::filesystem;
using drm_workshop::DrmWorkshop;
using workshop_test::TempFolder;

// Binary mode keeps the size on disk exactly `size`, which the limit tests count to the byte. A
// size of 0 makes an empty file.
void write(const fs::path& path, std::size_t size, char fill = 'a') {
  std::ofstream out(path, std::ios::binary);
  out << std::string(size, fill);
}

// Plays the part of the dialog threads: an answer is put in one of the workshop's dialog fields
// and a single update takes it. `dir` holds the workshop's own folders, `files` what the user
// picks, so a copy into the gallery cannot be confused with its source.
struct Pickers {
  frames::Harness gui;
  TempFolder dir, files;
  DrmWorkshop w = DrmWorkshop::new_drm(dir.path);
  station::Station station;

  Pickers() { w.started = true; }
  void tick() {
    gui.window_frame([&] { drm_workshop::update(w, gui.context(), station, {}, std::chrono::steady_clock::now()); });
  }
  // The answer is sent before the tick, so one update finds it waiting. The update must then clear
  // the field, whether the answer is a choice, a cancellation or a failure.
  template <typename Answer>
  void answer(std::optional<core::Receiver<Answer>>& field, Answer value) {
    auto [tx, rx] = core::make_channel<Answer>(1);
    field = std::move(rx);
    ASSERT_TRUE(tx.send(std::move(value)));
    tick();
    EXPECT_FALSE(field) << "the channel is dropped once its answer is taken";
  }
  void choose_file(const fs::path& path) { answer(w.file_dialog, drm_workshop::RecordingAnswer(path)); }
  // A file already chosen, with a prepared signal, to see what a refusal keeps.
  void with_previous_file() {
    w.tx_file.emplace("ancien.txt", std::vector<std::uint8_t>{1, 2, 3});
    w.prepared_signal = std::make_shared<const drm_tx::DrmTxSignal>();
    // An arbitrary start: a source that is taken moves it to 8, a refused one leaves it at 7.
    w.tx_source_serial = 7;
  }
};

TEST(PickerResults, FileLimitsAndSwitch) {
  struct Case {
    std::size_t size;
    bool parts;
  };
  // 409,600 bytes is the largest file sent whole; one byte more turns on sending in parts.
  // 5,242,880 is the largest accepted at all: the next test refuses 5,242,881.
  for (const Case c : {Case{409'600, false}, Case{409'601, true}, Case{5'242'880, true}}) {
    SCOPED_TRACE(c.size);
    Pickers t;
    t.with_previous_file();
    // Left over from an earlier file of the same length, so comparing lengths alone would wrongly
    // keep this split and its record of sent parts.
    t.w.parts_to_send = drm_workshop::PartsToSend{"f.bin", c.size, 20'480, {}};
    t.w.parts_sent = {true};
    // The name is made plain for sending: the spaces and each "é" become one underscore, so " été
    // " turns into "__t__", and the extension goes to lower case while the capital C stays.
    const fs::path path = t.files.path / "Compte-rendu été 2024.PDF";
    write(path, c.size);
    t.choose_file(path);
    ASSERT_TRUE(t.w.tx_file);
    EXPECT_EQ(t.w.tx_file->first, "Compte-rendu__t__2024.pdf");
    EXPECT_EQ(t.w.tx_file->second.size(), c.size);
    EXPECT_EQ(t.w.send_in_parts, c.parts);
    EXPECT_FALSE(t.w.prepared_signal);
    EXPECT_EQ(t.w.tx_source_serial, 8u);
    EXPECT_FALSE(t.w.parts_to_send) << "another file of the same name and length gets its own split";
    EXPECT_TRUE(t.w.parts_sent.empty());
    EXPECT_TRUE(t.w.tx_text.starts_with("Fichier chargé : Compte-rendu__t__2024.pdf (")) << t.w.tx_text;
  }
}

// A refusal changes the status text and nothing else: the earlier file, its prepared signal and
// its serial must remain usable.
TEST(PickerResults, RefusedFilesKeepThePrevious) {
  const std::pair<std::size_t, std::string> sized[] = {
      {5'242'881, drm_workshop::too_long_text(5'242'881)},
      {0, "Fichier vide."},
  };
  for (const auto& [size, text] : sized) {
    Pickers t;
    t.with_previous_file();
    const fs::path path = t.files.path / "f.bin";
    write(path, size);
    t.choose_file(path);
    EXPECT_EQ(t.w.tx_text, text);
    EXPECT_EQ(t.w.tx_file->first, "ancien.txt");
    EXPECT_TRUE(t.w.prepared_signal);
    EXPECT_EQ(t.w.tx_source_serial, 7u);
    // The size is refused before the switch is touched, even though 5,242,881 is also above the
    // limit for sending whole.
    EXPECT_FALSE(t.w.send_in_parts);
  }
  Pickers t;
  t.with_previous_file();
  t.choose_file(t.files.path / "absent.bin");
  // Only the start is compared; what follows is the reason for the failed read.
  EXPECT_TRUE(t.w.tx_text.starts_with("Fichier illisible : ")) << t.w.tx_text;
  EXPECT_EQ(t.w.tx_file->first, "ancien.txt");
  EXPECT_TRUE(t.w.prepared_signal);
}

// An answer without a path means the dialog was closed without a choice. Not even the status text
// may change, hence the "avant" put there first.
TEST(PickerResults, CancelledDialogsChangeNothing) {
  Pickers t;
  t.with_previous_file();
  t.w.tx_text = "avant";
  t.answer(t.w.file_dialog, drm_workshop::RecordingAnswer(std::nullopt));
  t.answer(t.w.picture_dialog, drm_workshop::RecordingAnswer(std::nullopt));
  t.answer(t.w.photos_dialog, drm_workshop::PathsAnswer(std::nullopt));
  EXPECT_EQ(t.w.tx_text, "avant");
  EXPECT_EQ(t.w.tx_file->first, "ancien.txt");
  EXPECT_TRUE(t.w.prepared_signal);
  // A cancelled choice of photos does not cause the send gallery to be listed either.
  EXPECT_FALSE(t.w.folders.to_send.loaded);

  // No dialog could open: its text, nothing else.
  t.answer(t.w.file_dialog, drm_workshop::RecordingAnswer(core::fail("zenity introuvable")));
  // Unlike a cancellation, a failure replaces the status text.
  EXPECT_EQ(t.w.tx_text, "zenity introuvable");
  EXPECT_EQ(t.w.tx_file->first, "ancien.txt");
}

// An empty channel and a closed one differ: while the sender lives the dialog may still answer and
// the receiver is kept; once it is gone no answer can come, and the field is cleared so that it
// does not stay occupied.
TEST(PickerResults, NothingYetKeepsWaiting) {
  Pickers t;
  auto [tx, rx] = core::make_channel<drm_workshop::RecordingAnswer>(1);
  t.w.file_dialog = std::move(rx);
  t.tick();
  EXPECT_TRUE(t.w.file_dialog);
  {
    auto gone = std::move(tx);  // the thread ends without an answer
  }
  t.tick();
  EXPECT_FALSE(t.w.file_dialog);
}

TEST(PickerResults, PictureToSend) {
  Pickers t;
  t.with_previous_file();
  const auto rgb = image::RgbPicture::filled(30, 20, 10, 200, 10);
  const fs::path png = t.files.path / "carte.png";
  ASSERT_TRUE(image::save_image_by_extension(png, 30, 20, rgb.rgb));
  t.answer(t.w.picture_dialog, drm_workshop::RecordingAnswer(png));
  ASSERT_TRUE(t.w.tx_picture);
  EXPECT_EQ(t.w.tx_picture->width, 30u);
  EXPECT_FALSE(t.w.tx_file) << "a picture chosen replaces the file";
  EXPECT_EQ(t.w.tx_text, "Image chargée : préparer le signal DRM.");

  const fs::path broken = t.files.path / "cassee.png";
  // Forty letters under a .png name: the file can be read but not decoded.
  write(broken, 40, 'x');
  t.answer(t.w.picture_dialog, drm_workshop::RecordingAnswer(broken));
  EXPECT_FALSE(t.w.tx_text.empty());
  // The decoder's wording is left open; the text must only be present and not be the one for
  // success.
  EXPECT_NE(t.w.tx_text, "Image chargée : préparer le signal DRM.");
  EXPECT_EQ(t.w.tx_picture->width, 30u) << "the picture chosen before stays";
}

// Photos are copied without overwriting. The first answer gives soleil.jpg; in the second the same
// photo comes twice and becomes soleil-1.jpg and soleil-2.jpg, while the absent file between them
// is skipped without stopping the rest. The text counts copies made, hence 2 for three paths.
TEST(PickerResults, PhotosCopiedIntoTheSendGallery) {
  Pickers t;
  const fs::path soleil = t.files.path / "soleil.jpg";
  const auto rgb = image::RgbPicture::filled(8, 8, 250, 200, 0);
  ASSERT_TRUE(image::save_image_by_extension(soleil, 8, 8, rgb.rgb));
  t.answer(t.w.photos_dialog, drm_workshop::PathsAnswer(std::vector<fs::path>{soleil}));
  EXPECT_EQ(t.w.tx_text, "1 photo(s) ajoutée(s) à la galerie d’envoi.");
  t.answer(t.w.photos_dialog,
           drm_workshop::PathsAnswer(std::vector<fs::path>{soleil, t.files.path / "absent.jpg", soleil}));
  EXPECT_EQ(t.w.tx_text, "2 photo(s) ajoutée(s) à la galerie d’envoi.");
  const fs::path folder = t.w.folders.to_send.folder;
  for (const char* name : {"soleil.jpg", "soleil-1.jpg", "soleil-2.jpg"})
    EXPECT_TRUE(fs::exists(folder / name)) << name;
  // The gallery has been listed again after the copies, so the new photos appear without a
  // refresh.
  EXPECT_TRUE(t.w.folders.to_send.loaded);
  EXPECT_EQ(t.w.folders.to_send.entries.size(), 3u);
}

}  // namespace
