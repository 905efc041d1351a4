// The actions on a received picture through fakes of the clipboard and the mail: each action's text,
// the row's buttons, and a picture that cannot be decoded changing nothing.
#include "workshop/picture_actions.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "core/time.hpp"
#include "gallery_fixtures.hpp"
#include "image/image_load.hpp"
#include "platform/desktop.hpp"
#include "rx_fakes.hpp"
#include "ui/frame_harness.hpp"

namespace {

using namespace drm_workshop;
using gallery_test::write_png;
using workshop_test::TempFolder;
namespace fs = std::filesystem;

// What the last accepted clipboard call received. `calls` also counts the refused ones.
struct Clip {
  std::size_t width = 0, height = 0;
  std::vector<std::uint8_t> rgba;
  int calls = 0;
};
// The same for the mail: the arguments of the last accepted call, and the number of attempts.
struct Mail {
  fs::path root;
  std::string stem, subject, body;
  std::size_t width = 0;
  int calls = 0;
};

// A workshop whose clipboard and mail are replaced by recorders, so no test touches the desktop.
// Setting `clip_error` or `mail_error` makes the matching fake fail with that text. The fakes hold
// `this`, so the object must not be moved, and `dir` comes before the workshop built on it.
struct Actions {
  frames::Harness gui;
  TempFolder dir;
  DrmWorkshop w = DrmWorkshop::new_drm(dir.path);
  Clip clip;
  Mail mail;
  std::optional<std::string> clip_error, mail_error;

  Actions() {
    fs::create_directories(w.folders.received.folder);
    // Present but empty, so a test can append lines through the optional, and one that adds none
    // knows that no detail comes from the history.
    w.history = std::vector<records::Reception>{};
    w.callsign = "F1ABC";
    w.share_seams.set_clipboard_image = [this](std::size_t width, std::size_t height,
                                               std::span<const std::uint8_t> rgba) -> core::Status {
      // Counted before the failure, so that a count of 0 proves the fake was never reached.
      ++clip.calls;
      if (clip_error) return core::fail(*clip_error);
      // The whole record is replaced, so the count is passed back in; left out, it would fall to
      // 0.
      clip = {width, height, {rgba.begin(), rgba.end()}, clip.calls};
      return {};
    };
    w.share_seams.mail_picture = [this](const fs::path& root, const sstv::RgbPicture& picture, std::string_view stem,
                                        std::string_view subject, std::string_view body) -> core::Result<fs::path> {
      ++mail.calls;
      if (mail_error) return core::fail(*mail_error);
      mail = {root, std::string(stem), std::string(subject), std::string(body), picture.width, mail.calls};
      // Only a made-up path: no file is written. The test finds it again in the status text.
      return root / "A envoyer par mail" / (std::string(stem) + ".jpg");
    };
  }
  fs::path file(const std::string& name) const { return w.folders.received.folder / name; }
  // Runs one action inside a frame and returns its text. Despite its name, use_as_send_picture
  // also carries out Copy and Mail; for the actions that belong to the gallery it returns an empty
  // text.
  std::string act(const GalleryAction& action) {
    std::string text;
    gui.window_frame([&] { text = use_as_send_picture(w, gui.context(), action); });
    return text;
  }
  void row(const std::optional<QsoContext>& context, const fs::path& path) {
    gui.window_frame([&] { received_item_actions(context, w, path, gui.context()); });
  }
  // Context and path are captured by value, so the callback stays valid after temporaries given by
  // the caller, such as std::nullopt, are gone.
  std::function<void()> row_frame(const std::optional<QsoContext>& context, const fs::path& path) {
    return [this, context, path] { row(context, path); };
  }
};

// The texts give the time to the minute, so the 29 seconds do not appear: "12:02 UTC".
const core::TimePoint kUtc = core::parse_iso("2026-12-15T12:02:29Z").value();

TEST(PictureActions, EachActionAndItsText) {
  Actions a;
  write_png(a.file("20261215-130229_F4XXX_photo.png"), 40, 30);
  const fs::path path = a.file("20261215-130229_F4XXX_photo.png");

  EXPECT_EQ(a.act(gallery_action::TakeAsSendPicture{path}), "Image prise comme image à envoyer.");
  ASSERT_TRUE(a.w.tx_picture);
  EXPECT_EQ(a.w.tx_picture->width, 40u);
  // Taking a picture counts as a new source to send, as choosing a file does, so the serial moves
  // on.
  EXPECT_EQ(a.w.tx_source_serial, 1u);

  EXPECT_EQ(a.act(gallery_action::Copy{path}), "Image copiée : la coller avec Ctrl+V.");
  EXPECT_EQ(a.clip.width, 40u);
  EXPECT_EQ(a.clip.height, 30u);
  // Four bytes a pixel: 40 × 30 × 4 = 4,800. The loaded picture has three, so the alpha is added
  // on the way to the clipboard.
  ASSERT_EQ(a.clip.rgba.size(), 40u * 30u * 4u);
  EXPECT_EQ(a.clip.rgba[3], 255);  // alpha 255
  // The first byte is red, 90 being the default shade of write_png.
  EXPECT_EQ(a.clip.rgba[0], 90);

  // The mail's details come from the history: its newest line for that file.
  a.w.history->push_back(
      {"2026-12-15T12:02:29Z", "F4XXX/P", 14233000, "B · QAM16", "photo.jpg", "20261215-130229_F4XXX_photo.png"});
  const std::string text = a.act(gallery_action::Mail{path});
  EXPECT_EQ(text, fmt::format("Mail ouvert : coller l’image avec Ctrl+V, ou joindre le fichier {} ({}).",
                              (a.dir.path / "A envoyer par mail" / "20261215-130229_F4XXX_photo.jpg").string(),
                              desktop::kFileShownNote));
  // The mail gets the workshop's root folder, not the folder of received pictures.
  EXPECT_EQ(a.mail.root, a.dir.path);
  // The stem only, without ".png", since the attachment gets an extension of its own.
  EXPECT_EQ(a.mail.stem, "20261215-130229_F4XXX_photo");
  EXPECT_EQ(a.mail.subject, "Report : votre image DRM reçue par F1ABC");
  // The sender, time and frequency come from the history line whose file name matches: the time is
  // its 12:02, not the 130229 in the file's name. The size is that of the decoded picture.
  EXPECT_NE(a.mail.body.find("de F4XXX/P reçue le 15/12/2026 à 12:02 UTC sur 14.233 MHz (40 × 30)"), std::string::npos)
      << a.mail.body;

  // Show, Delete and Message are the gallery's own.
  EXPECT_EQ(a.act(gallery_action::Show{path}), "");
  // Returns nothing and does nothing: the file is still there at the end.
  EXPECT_EQ(a.act(gallery_action::Delete{path}), "");
  EXPECT_EQ(a.act(gallery_action::Message{"x"}), "");
  EXPECT_TRUE(fs::exists(path));
}

TEST(PictureActions, AMissingFileChangesNothing) {
  Actions a;
  const fs::path gone = a.file("gone.png");
  // Taken from the loader itself, so the test holds whatever the wording of the reason.
  const std::string reason = image::load_image_rgb(gone).error();
  EXPECT_EQ(a.act(gallery_action::TakeAsSendPicture{gone}), reason);
  // Copy puts its own words before the reason; the other two actions give it bare.
  EXPECT_EQ(a.act(gallery_action::Copy{gone}), "Copie impossible : " + reason);
  EXPECT_EQ(a.act(gallery_action::Mail{gone}), reason);
  EXPECT_FALSE(a.w.tx_picture);
  // The picture is loaded first, so a failure never gets as far as the clipboard or the mail.
  EXPECT_EQ(a.clip.calls, 0);
  EXPECT_EQ(a.mail.calls, 0);

  // The same from the row: the reply's error goes to the send side's status.
  a.row(std::nullopt, gone);
  // The row splits its results: the reply writes to `tx_text`, the copy and the mail to `rx_text`.
  // All three buttons stay clickable although the file is gone.
  ASSERT_TRUE(a.gui.click_label("Répondre avec cette image", a.row_frame(std::nullopt, gone)));
  EXPECT_EQ(a.w.tx_text, reason);
  ASSERT_TRUE(a.gui.click_label("📋 Copier", a.row_frame(std::nullopt, gone)));
  EXPECT_EQ(a.w.rx_text, "Copie impossible : " + reason);
  ASSERT_TRUE(a.gui.click_label("📧 Envoyer par mail…", a.row_frame(std::nullopt, gone)));
  EXPECT_EQ(a.w.rx_text, reason);
  EXPECT_FALSE(a.w.tx_picture);
}

TEST(PictureActions, ShareFailuresKeepTheirText) {
  Actions a;
  write_png(a.file("p.png"), 8, 8);
  a.clip_error = "Presse-papiers indisponible : le programme xclip est introuvable";
  EXPECT_EQ(a.act(gallery_action::Copy{a.file("p.png")}),
            "Copie impossible : Presse-papiers indisponible : le programme xclip est introuvable");
  a.mail_error = "Logiciel de mail introuvable : xdg-open";
  // The mail's failure is passed on as it is, without the prefix that a copy gets.
  EXPECT_EQ(a.act(gallery_action::Mail{a.file("p.png")}), "Logiciel de mail introuvable : xdg-open");
}

// Three cases for the log button: absent without a context, shown but disabled when the callsign
// is empty, active when there is one.
TEST(PictureActions, LogButtonFollowsTheContext) {
  Actions a;
  write_png(a.file("p.png"), 8, 8);
  const fs::path path = a.file("p.png");
  // No context: no button.
  a.row(std::nullopt, path);
  a.row(std::nullopt, path);
  EXPECT_FALSE(ui::probe::find("Logger ce QSO…"));
  EXPECT_TRUE(ui::probe::find("Répondre avec cette image"));
  // A context without callsign: shown, disabled, with its hover text.
  const QsoContext nameless{"", kUtc, 14233000};
  a.row(nameless, path);
  ASSERT_TRUE(ui::probe::find("Logger ce QSO…"));
  // True only says that the label was found and clicked; that the button is disabled shows in the
  // two flags left unset.
  ASSERT_TRUE(a.gui.click_label("Logger ce QSO…", a.row_frame(nameless, path)));
  EXPECT_FALSE(a.w.log_qso_requested);
  EXPECT_FALSE(a.w.qso_request);
  // The explanation must appear on the disabled button too, where the user needs it.
  ASSERT_TRUE(frames::hover("Logger ce QSO…", a.row_frame(nameless, path)));
  EXPECT_TRUE(
      ui::probe::find("Ouvre « Logger le QSO » avec l’indicatif, la date et l’heure UTC et la fréquence de "
                      "cette réception"));
  // With a callsign: the request and the one-shot flag.
  const QsoContext known{"F4XXX/P", kUtc, 14233000};
  a.row(known, path);
  ASSERT_TRUE(a.gui.click_label("Logger ce QSO…", a.row_frame(known, path)));
  // Both are set by the same click: the flag asks for the log to open, and the request holds the
  // details to fill in.
  EXPECT_TRUE(a.w.log_qso_requested);
  EXPECT_EQ(a.w.qso_request, known);
}

TEST(PictureActions, RowButtonsAct) {
  Actions a;
  write_png(a.file("p.png"), 24, 12);
  const fs::path path = a.file("p.png");
  // No frequency this time, which must leave the mail's sentence without its "sur … MHz".
  const QsoContext known{"F4XXX", kUtc, std::nullopt};
  a.row(known, path);
  ASSERT_TRUE(a.gui.click_label("Répondre avec cette image", a.row_frame(known, path)));
  ASSERT_TRUE(a.w.tx_picture);
  EXPECT_EQ(a.w.tx_picture->width, 24u);
  EXPECT_EQ(a.w.tx_text, "Image chargée : préparer le signal DRM.");  // the picture to send's own text
  ASSERT_TRUE(a.gui.click_label("📋 Copier", a.row_frame(known, path)));
  EXPECT_EQ(a.w.rx_text, "Image copiée : la coller avec Ctrl+V.");
  EXPECT_EQ(a.clip.calls, 1);
  // The row's mail uses the item's context, not the history.
  ASSERT_TRUE(a.gui.click_label("📧 Envoyer par mail…", a.row_frame(known, path)));
  EXPECT_TRUE(a.w.rx_text.starts_with("Mail ouvert : "));
  EXPECT_EQ(a.mail.subject, "Report : votre image DRM reçue par F1ABC");
  // The history is empty here, so the callsign and the time can only come from the context given
  // to the row. With no frequency the sentence goes straight from "UTC" to the size, 24 × 12.
  EXPECT_EQ(a.mail.body,
            "Bonjour,\n\nVoici l’image DRM de F4XXX reçue le 15/12/2026 à 12:02 UTC (24 × 12).\n\n73 de F1ABC");
  EXPECT_EQ(a.mail.stem, "p");
}

}  // namespace
