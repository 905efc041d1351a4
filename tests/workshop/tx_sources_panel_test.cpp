// The picture to send and where it comes from, in headless frames: the six steps of a new source,
// a photo chosen while composing going under the composition and the composer's rendering sent,
// the SSTV workshop's picture, the source buttons with their pickers (a zenity stand-in that waits
// to be answered, then the real zenity on a private X server driven by xdotool).
#include "workshop/tx_sources.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "composer/compose_canvas.hpp"
#include "gallery_fixtures.hpp"
#include "library/library.hpp"
#include "rx_fakes.hpp"
#include "support/fake_program.hpp"
#include "support/process.hpp"
#include "support/x11.hpp"
#include "ui/frame_harness.hpp"
#include "workshop/thumbnail_grid.hpp"
#include "workshop/tx_page.hpp"
#include "workshop/tx_row.hpp"

namespace {

using namespace std::chrono_literals;
using drm_workshop::DrmWorkshop;
namespace fs = std::filesystem;

sstv::RgbPicture picture(std::size_t w, std::size_t h, std::uint8_t red) {
  sstv::RgbPicture p;
  p.width = w;
  p.height = h;
  p.rgb.resize(w * h * 3);
  for (std::size_t i = 0; i < p.rgb.size(); i += 3) {
    p.rgb[i] = red;
    p.rgb[i + 1] = 10;
    p.rgb[i + 2] = 200;
  }
  return p;
}

std::shared_ptr<const drm_tx::DrmTxSignal> some_signal() { return std::make_shared<drm_tx::DrmTxSignal>(); }

struct Page {
  frames::Harness gui;
  workshop_test::TempFolder dir;
  DrmWorkshop w = DrmWorkshop::new_drm(dir.path);
  sstv_composer::ComposerState composer = sstv_composer::open_composer();
  sstv_library::LibraryState library{sstv_library::open_library(dir.path / "data")};
  sstv_library::GalleryView view;
  records::Contact contact;
  std::optional<sstv::RgbPicture> sstv_picture;
  bool busy = false;
  bool composing_before = false;  // `compose` as the previous frame left it

  // As the shell lends it: the composer's canvas drawn through the workbench's wrapper.
  drm_workshop::SstvTxSide side() {
    return {.idle = true,
            .composed = sstv_picture ? &*sstv_picture : nullptr,
            .composer_background = &composer.background_photo,
            .composer_preview_tag = &composer.preview_stamp,
            .canvas = [this](ui::GuiContext& ctx) {
              return sstv_compose_canvas::show_canvas_in_workbench(composer, library, view, contact, std::nullopt, ctx);
            }};
  }
  // The send page's part of a frame: the source buttons, then while composing the page's hand-off
  // and the composer area.
  void frame() {
    gui.window_frame([&] {
      const auto s = side();
      drm_workshop::add_photos_button(busy, w, s, gui.context());
      if (w.compose) {
        drm_workshop::compose_hand_off(w, s, composing_before);
        drm_workshop::composer_area(busy, s, w, gui.context());
      }
      composing_before = w.compose;
    });
  }
  bool click(std::string_view label) {
    return gui.click_label(label, [&] { frame(); });
  }
  ui::RecordingTextures& textures() { return static_cast<ui::RecordingTextures&>(gui.context().textures()); }
};

TEST(TxSources, SetTxSourceInSixSteps) {
  for (const bool turbo : {false, true}) {
    SCOPED_TRACE(turbo ? "Turbo" : "DRM");
    Page p;
    if (turbo) p.w = DrmWorkshop::new_turbo(p.dir.path);
    p.textures().keep_pixels = true;
    p.w.tx_file.emplace("notes.txt", std::vector<std::uint8_t>{1, 2, 3});
    p.w.prepared_signal = some_signal();
    p.w.tx_source_serial = 41;
    const std::string name = turbo ? "drm-tx-source-turbo" : "drm-tx-source";
    EXPECT_EQ(drm_workshop::tx_source_texture_name(turbo), name);

    drm_workshop::set_tx_source(p.w, p.gui.context(), picture(4, 3, 70));
    EXPECT_FALSE(p.w.tx_file);
    ASSERT_TRUE(p.textures().entries.contains(name));
    const auto& texture = p.textures().entries.at(name);
    EXPECT_EQ(texture.width, 4);
    EXPECT_EQ(texture.height, 3);
    EXPECT_TRUE(texture.linear);
    ASSERT_EQ(texture.rgba.size(), 4u * 3 * 4);
    EXPECT_EQ((std::vector<std::uint8_t>(texture.rgba.begin(), texture.rgba.begin() + 4)),
              (std::vector<std::uint8_t>{70, 10, 200, 255}));
    ASSERT_TRUE(p.w.tx_preview_texture);
    EXPECT_EQ(p.w.tx_preview_texture->id(), texture.id);
    EXPECT_EQ(p.w.tx_source_serial, 42u);
    ASSERT_TRUE(p.w.tx_picture);
    EXPECT_EQ(p.w.tx_picture->rgb, picture(4, 3, 70).rgb);
    EXPECT_FALSE(p.w.prepared_signal);
    EXPECT_EQ(p.w.tx_text, "Image chargée : préparer le signal DRM.");

    // A second picture takes the texture's place: one texture of that name, of the new size.
    p.w.prepared_signal = some_signal();
    drm_workshop::set_tx_source(p.w, p.gui.context(), picture(6, 2, 90));
    EXPECT_EQ(p.textures().live(), 1u);
    EXPECT_EQ(p.textures().entries.at(name).width, 6);
    EXPECT_EQ(p.w.tx_source_serial, 43u);
    EXPECT_EQ(p.w.tx_picture->width, 6u);
    EXPECT_FALSE(p.w.prepared_signal);
    EXPECT_FALSE(p.w.pending_background) << "not composing: nothing waits for the composer";
  }
}

// A file sent in parts, then a photo chosen: the file's parts go with the file, so the emit row
// prepares the photo, not the next part of a file no longer shown.
TEST(TxSources, PhotoAfterAFileInParts) {
  Page p;
  const std::vector<std::uint8_t> bytes(3000, 7);
  p.w.tx_file.emplace("notes.txt", bytes);
  p.w.send_in_parts = true;
  p.w.parts_to_send = drm_workshop::PartsToSend{
      "notes.txt",
      bytes.size(),
      1000,
      {{"notes.txt.001", {bytes.begin(), bytes.begin() + 1000}}, {"notes.txt.002", {}}, {"notes.txt.003", {}}}};
  p.w.parts_sent = {true, false, false};
  ASSERT_EQ(drm_workshop::prepare_choice(p.w, false).kind, drm_workshop::PrepareChoice::Kind::Part);

  drm_workshop::choose_send_picture(p.w, p.gui.context(), picture(40, 30, 10));
  EXPECT_FALSE(p.w.parts_to_send);
  EXPECT_TRUE(p.w.parts_sent.empty());
  const auto prepare = drm_workshop::prepare_choice(p.w, false);
  EXPECT_EQ(prepare.kind, drm_workshop::PrepareChoice::Kind::Picture);
  EXPECT_TRUE(prepare.enabled);
}

// A photo chosen while composing is sent at once, goes under the composition on the next frame,
// and the composer's rendering of it becomes the picture to send; a frame without change sends
// nothing new.
TEST(TxSources, PhotoChosenWhileComposing) {
  Page p;
  drm_workshop::choose_send_picture(p.w, p.gui.context(), picture(40, 30, 10));
  EXPECT_FALSE(p.w.pending_background);
  p.frame();

  // The switch turned on: the picture to send goes under the composition, its rendering is sent.
  p.w.compose = true;
  p.frame();
  ASSERT_TRUE(p.composer.background_photo);
  EXPECT_EQ(p.composer.background_photo->width, 40u);
  ASSERT_TRUE(p.w.tx_picture);
  EXPECT_LE(p.w.tx_picture->width, 800u);
  EXPECT_EQ(p.w.tx_picture->height, 616u) << "the large rendering, not the photo";
  const std::uint64_t rendered = p.w.tx_source_serial;
  const auto first_rendering = p.w.tx_picture->rgb;
  p.frame();
  p.frame();
  EXPECT_EQ(p.w.tx_source_serial, rendered) << "no rendering without a change";

  // Another photo while composing: the picture to send at once, under the composition next frame.
  p.w.prepared_signal = some_signal();
  drm_workshop::choose_send_picture(p.w, p.gui.context(), picture(50, 50, 250));
  EXPECT_EQ(p.w.tx_picture->width, 50u);
  EXPECT_FALSE(p.w.prepared_signal);
  ASSERT_TRUE(p.w.pending_background);
  p.frame();
  EXPECT_FALSE(p.w.pending_background);
  ASSERT_TRUE(p.composer.background_photo);
  EXPECT_EQ(p.composer.background_photo->width, 50u);
  EXPECT_EQ(p.w.tx_picture->height, 616u);
  EXPECT_NE(p.w.tx_picture->rgb, first_rendering) << "the new photo is in the rendering";
  EXPECT_EQ(p.w.tx_text, "Image chargée : préparer le signal DRM.");

  // The SSTV workshop's picture is sent as it is and never goes under the composition.
  p.sstv_picture = picture(320, 256, 33);
  ASSERT_TRUE(p.click("Image composée dans l’Atelier SSTV"));
  EXPECT_EQ(p.w.tx_picture->width, 320u);
  EXPECT_FALSE(p.w.pending_background);
  p.frame();
  EXPECT_EQ(p.composer.background_photo->width, 50u);
  EXPECT_EQ(p.w.tx_picture->width, 320u);
}

TEST(TxSources, ComposedInTheSstvWorkshop) {
  {
    SCOPED_TRACE("nothing composed: the guidance text only");
    Page p;
    p.w.tx_file.emplace("notes.txt", std::vector<std::uint8_t>{1});
    p.w.prepared_signal = some_signal();
    p.frame();
    ASSERT_TRUE(p.click("Image composée dans l’Atelier SSTV"));
    EXPECT_EQ(p.w.tx_text, drm_workshop::kNothingComposed);
    EXPECT_TRUE(p.w.tx_file);
    EXPECT_TRUE(p.w.prepared_signal);
    EXPECT_FALSE(p.w.tx_picture);
    EXPECT_EQ(p.w.tx_source_serial, 0u);
  }
  {
    SCOPED_TRACE("a composed picture; a file chosen before is dropped");
    Page p;
    p.sstv_picture = picture(320, 256, 33);
    p.w.tx_file.emplace("notes.txt", std::vector<std::uint8_t>{1});
    p.frame();
    ASSERT_TRUE(p.click("Image composée dans l’Atelier SSTV"));
    ASSERT_TRUE(p.w.tx_picture);
    EXPECT_EQ(p.w.tx_picture->rgb, p.sstv_picture->rgb);
    EXPECT_FALSE(p.w.tx_file);
    EXPECT_EQ(p.w.tx_source_serial, 1u);
  }
  {
    SCOPED_TRACE("busy: the row does nothing");
    Page p;
    p.sstv_picture = picture(320, 256, 33);
    p.busy = true;
    p.frame();
    for (const char* label :
         {"Image composée dans l’Atelier SSTV", "Ajouter des photos…", "Envoyer un fichier…", "Ouvrir une image…"})
      ASSERT_TRUE(p.click(label)) << label;
    EXPECT_FALSE(p.w.tx_picture);
    EXPECT_FALSE(p.w.photos_dialog || p.w.file_dialog || p.w.picture_dialog);
    ASSERT_TRUE(frames::hover("Envoyer un fichier…", [&] { p.frame(); }));
    EXPECT_TRUE(ui::probe::find(
        "N’importe quel fichier (texte, PDF, ZIP…), comme EasyPal et QSSTV. Le correspondant le retrouve dans son "
        "dossier de réception."));
  }
}

// The photo strip over the send gallery: its text when empty, a single click choosing a photo
// (also while composing), locked while busy.
TEST(TxSources, PhotoStrip) {
  Page p;
  const fs::path folder = p.w.folders.to_send.folder;
  const auto strip = [&] { p.gui.window_frame([&] { drm_workshop::photo_list(p.busy, p.w, p.gui.context()); }); };
  strip();
  EXPECT_TRUE(ui::probe::find(drm_workshop::kNoPhotos));

  fs::create_directories(folder);
  gallery_test::write_png(folder / "photo.png", 60, 40, 0, 77);
  p.w.folders.to_send.refresh();
  p.w.prepared_signal = some_signal();
  strip();
  const std::string thumb = drm_workshop::thumbnail_probe_label(folder / "photo.png");
  p.busy = true;
  ASSERT_TRUE(p.gui.click_label(thumb, strip));
  EXPECT_FALSE(p.w.tx_picture) << "locked while busy";
  p.busy = false;
  p.w.compose = true;
  for (int i = 0; i < 30; ++i) strip();  // past the double-click time
  ASSERT_TRUE(p.gui.click_label(thumb, strip));
  ASSERT_TRUE(p.w.tx_picture);
  EXPECT_EQ(p.w.tx_picture->width, 60u);
  EXPECT_EQ(p.w.tx_picture->rgb[0], 77);
  EXPECT_FALSE(p.w.prepared_signal);
  ASSERT_TRUE(p.w.pending_background) << "chosen while composing";
  EXPECT_EQ(p.w.pending_background->width, 60u);
  EXPECT_EQ(p.w.tx_text, "Image chargée : préparer le signal DRM.");
}

// Each action of the strip's grid, carried out with its outcome in the send-side status.
TEST(TxSources, PhotoStripActions) {
  namespace ga = drm_workshop::gallery_action;
  Page p;
  const fs::path folder = p.w.folders.to_send.folder;
  fs::create_directories(folder);
  gallery_test::write_png(folder / "bon.png", 30, 20, 0, 55);
  gallery_test::write_text(folder / "abime.png", "pas une image");
  p.w.folders.to_send.refresh();
  const auto before = picture(8, 8, 1);
  struct Case {
    const char* what;
    drm_workshop::GalleryAction action;
    std::string text;   // tx_text after, empty: the decoder's text (only checked not empty)
    std::size_t width;  // of the picture to send after (8: unchanged)
  };
  const Case cases[] = {
      {"show", ga::Show{folder / "bon.png"}, "Image chargée : préparer le signal DRM.", 30},
      {"show an unreadable file", ga::Show{folder / "abime.png"}, "", 8},
      {"take as the picture to send", ga::TakeAsSendPicture{folder / "bon.png"}, "Image prise comme image à envoyer.",
       30},
      {"message", ga::Message{"2 image(s) supprimée(s)."}, "2 image(s) supprimée(s).", 8},
      {"delete outside the gallery", ga::Delete{p.dir.path / "ailleurs.png"}, "Fichier hors de la galerie", 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    drm_workshop::set_tx_source(p.w, p.gui.context(), before);
    p.w.tx_text = "avant";
    drm_workshop::take_photo_action(p.w, p.gui.context(), c.action);
    if (c.text.empty())
      EXPECT_FALSE(p.w.tx_text.empty() || p.w.tx_text == "avant");
    else
      EXPECT_TRUE(p.w.tx_text.starts_with(c.text)) << p.w.tx_text;
    EXPECT_EQ(p.w.tx_picture->width, c.width);
  }
  {
    SCOPED_TRACE("delete");
    p.w.tx_text = "avant";
    drm_workshop::take_photo_action(p.w, p.gui.context(), ga::Delete{folder / "bon.png"});
    EXPECT_FALSE(fs::exists(folder / "bon.png"));
    EXPECT_EQ(p.w.tx_text, "avant") << "a deletion that worked says nothing";
    EXPECT_EQ(p.w.folders.to_send.entries, (std::vector<fs::path>{folder / "abime.png"}));
  }
}

// A zenity first on PATH that notes each run and its arguments, then waits to be answered and
// ends with `status` (1: cancelled).
struct WaitingZenity {
  fs::path dir = test_support::make_temp_dir("quelmar-zenity");  // the answer, the go file, the log
  fs::path log = dir / "runs.txt";
  test_support::FakeProgram program;
  explicit WaitingZenity(const std::string& answer, int status = 0) : program("zenity", script(status)) {
    std::ofstream(dir / "answer", std::ios::binary) << answer;
  }
  ~WaitingZenity() {
    answer();
    std::this_thread::sleep_for(100ms);  // the script's last read
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string script(int status) const {
    const std::string d = dir.string();
    return "{ echo '--- run'; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } >> '" + log.string() +
           "'\ni=0\nwhile [ ! -e '" + d + "/go' ] && [ $i -lt 400 ]; do sleep 0.05; i=$((i+1)); done\ncat '" + d +
           "/answer'\nexit " + std::to_string(status) + "\n";
  }
  void answer() { std::ofstream(dir / "go") << ""; }
  std::string runs() const {
    std::ifstream in(log);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool wait_runs(std::size_t n) const {
    for (int i = 0; i < 200; ++i) {
      const std::string r = runs();
      std::size_t count = 0;
      for (std::size_t at = r.find("--- run"); at != std::string::npos; at = r.find("--- run", at + 1)) ++count;
      if (count >= n) return true;
      std::this_thread::sleep_for(25ms);
    }
    return false;
  }
};

template <typename T>
std::optional<T> answer_of(std::optional<core::Receiver<T>>& channel) {
  if (!channel) return std::nullopt;
  auto [status, value] = channel->recv_timeout(10s);
  return value;
}

// Each picker button opens its dialog once while it is open, with its title and filter, and the
// answer arrives on its own channel.
TEST(TxSources, PickersOpenOneDialogEach) {
  const std::string filter =
      "--file-filter=Images | *.[jJ][pP][gG] *.[jJ][pP][eE][gG] *.[pP][nN][gG] *.[bB][mM][pP] *.[jJ][pP]2\n";
  {
    SCOPED_TRACE("Ajouter des photos…");
    Page p;
    const fs::path a = p.dir.path / "a.png", b = p.dir.path / "b c.jpg";
    std::ofstream(a) << "x";
    std::ofstream(b) << "x";
    WaitingZenity zenity(a.string() + "\x1f" + b.string() + "\n");
    p.frame();
    ASSERT_TRUE(p.click("Ajouter des photos…"));
    ASSERT_TRUE(p.w.photos_dialog);
    ASSERT_TRUE(zenity.wait_runs(1));
    ASSERT_TRUE(p.click("Ajouter des photos…"));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(zenity.runs(),
              "--- run\n--file-selection\n--title=Photos à ranger dans la galerie d’envoi DRM\n"
              "--multiple\n--separator=\x1f\n" +
                  filter);
    zenity.answer();
    const auto got = answer_of(p.w.photos_dialog);
    ASSERT_TRUE(got && *got) << (got ? got->error() : "no answer");
    ASSERT_TRUE(**got);
    EXPECT_EQ(***got, (std::vector<fs::path>{a, b}));
    EXPECT_FALSE(p.w.file_dialog || p.w.picture_dialog);
  }
  struct Single {
    const char* button;
    std::optional<core::Receiver<drm_workshop::RecordingAnswer>> DrmWorkshop::* channel;
    std::string args;
  };
  const Single singles[] = {
      {"Ouvrir une image…", &DrmWorkshop::picture_dialog,
       "--- run\n--file-selection\n--title=Image à envoyer en DRM\n" + filter},
      {"Envoyer un fichier…", &DrmWorkshop::file_dialog,
       "--- run\n--file-selection\n--title=Fichier à envoyer en DRM\n"},
  };
  for (const auto& c : singles) {
    SCOPED_TRACE(c.button);
    Page p;
    const fs::path chosen = p.dir.path / "photo.bmp";
    std::ofstream(chosen) << "x";
    WaitingZenity zenity(chosen.string() + "\n");
    p.frame();
    ASSERT_TRUE(p.click(c.button));
    ASSERT_TRUE(zenity.wait_runs(1));
    ASSERT_TRUE(p.click(c.button));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(zenity.runs(), c.args);
    zenity.answer();
    const auto got = answer_of(p.w.*c.channel);
    ASSERT_TRUE(got && *got);
    ASSERT_TRUE(**got);
    EXPECT_EQ(***got, chosen);
    EXPECT_FALSE(p.w.photos_dialog);
  }
  {
    SCOPED_TRACE("a chosen path holding the separator is refused, not split");
    Page p;
    const fs::path odd = p.dir.path / "x\x1fy.png";
    std::ofstream(odd) << "x";
    WaitingZenity zenity(odd.string() + "\n");
    zenity.answer();
    p.frame();
    ASSERT_TRUE(p.click("Ajouter des photos…"));
    const auto got = answer_of(p.w.photos_dialog);
    ASSERT_TRUE(got);
    ASSERT_FALSE(*got);
    EXPECT_TRUE(got->error().starts_with("Chemin refusé")) << got->error();
  }
  {
    SCOPED_TRACE("a cancelled dialog sends nothing");
    Page p;
    WaitingZenity zenity("", 1);
    p.frame();
    ASSERT_TRUE(p.click("Ouvrir une image…"));
    zenity.answer();
    const auto got = answer_of(p.w.picture_dialog);
    ASSERT_TRUE(got && *got);
    EXPECT_FALSE(**got);
  }
}

// The real zenity on a private X server: the photos picker's dialog found by its title, a folder
// typed into it, every picture of the filter chosen whatever the case of its extension; what is
// not a picture is left out.
TEST(TxSources, RealZenityChoosesSeveralPhotos) {
  for (const char* tool : {"Xvfb", "zenity", "xdotool"})
    ASSERT_TRUE(test_support::on_path(tool)) << tool << " manquant : lancer scripts/install-deps.sh";
  test_support::Xvfb x;
  ASSERT_FALSE(x.display().empty());
  workshop_test::TempFolder dir;
  const fs::path folder = dir.path / "photos-envoi";
  fs::create_directories(folder);
  for (const char* name : {"un.png", "deux.jpg", "trois.bmp", "IMG_0004.JPG", "cinq.Jp2", "notes.txt"})
    std::ofstream(folder / name) << "x";

  // The dialog's thread starts zenity with the program's environment.
  struct Display {
    std::optional<std::string> kept;
    explicit Display(const std::string& display) {
      if (const char* d = std::getenv("DISPLAY")) kept = d;
      setenv("DISPLAY", display.c_str(), 1);
    }
    ~Display() { kept ? setenv("DISPLAY", kept->c_str(), 1) : unsetenv("DISPLAY"); }
  } display(x.display());
  DrmWorkshop w = DrmWorkshop::new_drm(dir.path);
  std::string status;
  drm_workshop::start_picker(w.photos_dialog, status, drm_workshop::pick_gallery_photos);
  ASSERT_TRUE(w.photos_dialog) << status;

  test_support::XConnection conn(x.display());
  ASSERT_TRUE(conn.ok());
  const auto dialog = conn.find_window("Photos à ranger dans la galerie d’envoi DRM", 30000);
  ASSERT_TRUE(dialog) << "no dialog";
  const std::map<std::string, std::string> env{{"DISPLAY", x.display()}};
  const std::string win = std::to_string(dialog->id);
  const auto xdotool = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "xdotool");
    return test_support::run(args, env, 20s).status;
  };
  ASSERT_EQ(xdotool({"windowfocus", "--sync", win}), 0);
  // Generous pauses: under load the dialog takes its time to open the location field and list.
  ASSERT_EQ(xdotool({"key", "--window", win, "ctrl+l"}), 0);
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(xdotool({"type", "--delay", "20", "--", folder.string() + "/"}), 0);
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(xdotool({"key", "Return"}), 0);
  std::this_thread::sleep_for(3s);
  ASSERT_EQ(xdotool({"key", "ctrl+a"}), 0);
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(xdotool({"key", "Return"}), 0);

  auto [got_status, got] = w.photos_dialog->recv_timeout(20s);
  ASSERT_TRUE(got) << "no answer";
  ASSERT_TRUE(*got) << got->error();
  ASSERT_TRUE(**got) << "cancelled";
  std::vector<fs::path> chosen = ***got;
  std::ranges::sort(chosen);
  EXPECT_EQ(chosen, (std::vector<fs::path>{folder / "IMG_0004.JPG", folder / "cinq.Jp2", folder / "deux.jpg",
                                           folder / "trois.bmp", folder / "un.png"}));
}

}  // namespace
