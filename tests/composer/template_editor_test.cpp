// The template editor's body in headless frames over a library in a temporary data folder: the
// photo tools (dialog through a zenity stand-in, drop, paste through an xclip stand-in), the rows,
// the text layers, the correspondent's variables, the preview key and the export, and turning the
// picture to send into a template.
#include "composer/template_editor.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "composer/banner_editing.hpp"
#include "core/text.hpp"
#include "image/image_export.hpp"
#include "image/image_load.hpp"
#include "library/gallery_storage.hpp"
#include "library/template_store.hpp"
#include "support/fake_program.hpp"
#include "support/process.hpp"
#include "ui/frame_harness.hpp"
#include "workbench/qso_context.hpp"
#include "workbench/sstv_qso.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace tools = sstv_template_tools;

namespace {

// Index into ImGui's KeysDown array that stands for the V key. SetUp maps ImGuiKey_V to it and the
// paste test presses it, so the two must keep using the same constant.
constexpr int kVKey = 301;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Counts regular files directly in the folder, without descending. With the error_code overload a
// folder that is missing yields an end iterator, so the count is 0 instead of an exception.
std::size_t files_in(const fs::path& folder) {
  std::error_code ec;
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(folder, ec)) n += e.is_regular_file() ? 1 : 0;
  return n;
}

using test_support::FakeProgram;

// xclip offering one type with the bytes of a file.
std::string xclip_serving(const std::string& type, const fs::path& content) {
  // The script relies on the requested type being the fifth argument. A request for TARGETS names
  // the single type on offer, a request for that type sends the file's bytes, and any other
  // request fails with status 1, like a clipboard that does not hold it.
  return "case \"$5\" in\n  TARGETS) echo " + type + " ;;\n  " + type + ") cat '" + content.string() +
         "' ;;\n  *) exit 1 ;;\nesac\n";
}

// Fixture with a fresh data folder for each test. Clicks go through real frames of the editor's
// body, and the tests then read composer_ and library_ directly to see what changed.
class Editor : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-editor");
    data_ = dir_ / "data";
    library_ = sstv_library::LibraryState(sstv_library::open_library(data_));
    // Opening the library may leave a message here; clearing it means a status read later comes
    // from the test's own actions.
    library_.status.clear();
    composer_ = sstv_composer::open_composer();
    composer_.editor_template.cliparts.clear();
    // The harness is a member, so its ImGui context already exists when SetUp runs. Without this
    // entry the key lookup for V would not lead to kVKey and Ctrl+V would never be seen.
    ImGui::GetIO().KeyMap[ImGuiKey_V] = kVKey;
  }
  // Both states are replaced by empty ones first, so whatever they own is gone before the folder
  // is deleted. The error_code keeps a failed cleanup from throwing out of the teardown.
  void TearDown() override {
    composer_ = {};
    library_ = {};
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  void frame() {
    h_.window_frame([&] { tools::show_template_editor(composer_, library_, links_, h_.context()); });
  }
  // The click and drag helpers run frames themselves between mouse steps, so they take the frame
  // as a callable instead of a finished frame.
  frames::OneFrame one() {
    return [this] { frame(); };
  }
  // A click by label once the layout has settled.
  bool click(std::string_view label, std::size_t index = 0) {
    frame();
    frame();
    return frames::click(label, one(), index);
  }
  // Judges a button by what a click does: it counts as disabled when the layer count, the banner
  // count and the changed flag all stay the same. The click's own result is ignored, since a
  // disabled item may not accept it. With the flag already set, only the counts can reveal an
  // effect, as at 12 layers where a working button would make 13.
  bool disabled(std::string_view label) {
    frame();
    frame();
    const bool before = composer_.editor_changed;
    const auto layers = composer_.editor_template.layers.size();
    const auto banners = composer_.editor_template.banners.size();
    frames::click(label, one());
    return composer_.editor_template.layers.size() == layers && composer_.editor_template.banners.size() == banners &&
           composer_.editor_changed == before;
  }
  void type(std::string_view field, std::u32string text) {
    ASSERT_TRUE(click(field)) << field;
    for (char32_t ch : text) ImGui::GetIO().AddInputCharacter(ch);
    frame();
  }
  // Uploads so far of one named texture, 0 if it was never created. A rise between two readings
  // means that the picture was rendered again. The cast requires the harness to supply
  // RecordingTextures.
  int uploads(const std::string& name = "template-preview") {
    auto& t = static_cast<ui::RecordingTextures&>(h_.context().textures());
    return t.entries.contains(name) ? t.entries.at(name).uploads : 0;
  }
  // Writes a plain picture of colour (r, 10, 20), creating its folder if needed. The stream is a
  // temporary destroyed at the end of its statement, so the file is flushed and closed before the
  // path is returned. A distinct red value lets a test tell which picture was loaded.
  fs::path png(const fs::path& path, std::size_t w, std::size_t h, std::uint8_t r = 200) {
    const auto p = image::RgbPicture::filled(w, h, r, 10, 20);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << *image::encode_png(static_cast<int>(w), static_cast<int>(h), p.rgb);
    return path;
  }
  // Builds a copy of the editor's template with texts L0, L1 and so on, so the order that remains
  // after a removal can be read back. It applies no limit, which is how the 14-layer case is made.
  records::Template template_with_layers(std::size_t n) {
    records::Template t = records::clone_template(composer_.editor_template);
    t.layers.clear();
    for (std::size_t i = 0; i < n; ++i) {
      records::TextLayer layer;
      layer.text = fmt::format("L{}", i);
      layer.size = 20;
      t.layers.push_back(layer);
    }
    return t;
  }

  frames::Harness h_{ImVec2(1400, 4000)};
  fs::path dir_, data_;
  sstv_library::LibraryState library_;
  sstv_composer::ComposerState composer_;
  records::Contact contact_;
  int saves_ = 0;
  // The tests move this clock by hand. It starts exactly on a minute, 10:15:00, so adding 30 s
  // stays within the minute and a further 31 s crosses into the next.
  core::TimePoint clock_ = core::TimePoint(std::chrono::sys_days(std::chrono::year{2026} / 3 / 14)) + 10h + 15min;
  // Holds a reference to contact_ and callbacks that reach saves_ and clock_ through the fixture,
  // so it is declared after them and destroyed before them.
  tools::EditorLinks links_{contact_, [this] { ++saves_; }, [this] { return clock_; }};
};

}  // namespace

// The dialog's title and filter, its answer loaded, and its cancel changing nothing.
TEST_F(Editor, OpenPhotoThroughTheDialogWorker) {
  const fs::path photo = png(dir_ / "fond du ciel.png", 320, 256);
  const fs::path args = dir_ / "zenity-args.txt";
  const auto run = [&](const std::string& answer, int status) {
    // The 0.2 s sleep keeps the worker busy long enough for the checks right after the click to
    // find the dialog still open.
    const FakeProgram zenity("zenity", "printf '%s\\n' \"$@\" > '" + args.string() + "'\nsleep 0.2\nprintf '%s\\n' '" +
                                           answer + "'\nexit " + std::to_string(status) + "\n");
    ASSERT_TRUE(click("Ouvrir une photo…"));
    ASSERT_TRUE(composer_.background_dialog) << "open while the worker runs";
    EXPECT_TRUE(disabled("Ouvrir une photo…")) << "one dialog at a time";
    // The worker's answer is taken up by a frame, so frames must keep running while waiting. 400
    // rounds of 5 ms give it at least 2 s before the check below fails.
    for (int i = 0; i < 400 && composer_.background_dialog; ++i) {
      std::this_thread::sleep_for(5ms);
      frame();
    }
    EXPECT_FALSE(composer_.background_dialog);
  };
  run(photo.string(), 0);
  // Read before the second run, which overwrites the same file.
  const std::string given = read_file(args);
  EXPECT_NE(given.find("Photo de fond du template SSTV"), std::string::npos) << given;
  EXPECT_NE(given.find("Images"), std::string::npos) << given;
  for (const char* pattern : {"*.png", "*.jpg", "*.jpeg", "*.bmp"})
    EXPECT_NE(given.find(pattern), std::string::npos) << pattern << " in " << given;
  EXPECT_EQ(library_.status, tools::kPhotoLoaded);
  EXPECT_EQ(library_.background_path, photo.string());
  ASSERT_TRUE(composer_.editor_background);
  EXPECT_EQ(composer_.editor_background->width, 320u);
  EXPECT_TRUE(composer_.editor_changed);

  // Cancelled: the template, the photo and the status stay; the button is enabled again.
  composer_.editor_changed = false;
  // A marker text: if the cancelled dialog wrote any status, even an empty one, the comparison
  // below would show it.
  library_.status = "avant";
  const records::Template before = records::clone_template(composer_.editor_template);
  // A cancel is an empty answer with exit status 1.
  run("", 1);
  EXPECT_EQ(library_.status, "avant");
  EXPECT_EQ(composer_.editor_template, before);
  EXPECT_FALSE(composer_.editor_changed);
  EXPECT_EQ(composer_.editor_background->width, 320u);
  frame();
  EXPECT_TRUE(click("Ouvrir une photo…"));
  EXPECT_TRUE(composer_.background_dialog) << "enabled in the next frame";
  // Lets this last worker finish too, so that it is not still running when the fixture is torn
  // down.
  for (int i = 0; i < 400 && composer_.background_dialog; ++i) {
    std::this_thread::sleep_for(5ms);
    frame();
  }
}

// Every format click sets the flag, the format already chosen included.
TEST_F(Editor, FormatClickSetsTheChangedFlag) {
  struct Case {
    const char* label;
    std::uint32_t w, h;
  } cases[] = {{"320 × 256", 320, 256}, {"320 × 240", 320, 240}, {"640 × 496", 640, 496}, {"800 × 616", 800, 616}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The size is set to the clicked format beforehand, so the click changes no dimension and the
    // flag can only come from the click itself.
    composer_.editor_template.width = c.w;  // already chosen
    composer_.editor_template.height = c.h;
    composer_.editor_changed = false;
    ASSERT_TRUE(click(c.label));
    EXPECT_TRUE(composer_.editor_changed);
    EXPECT_EQ(composer_.editor_template.width, c.w);
    EXPECT_EQ(composer_.editor_template.height, c.h);
  }
  // Now a real change, from 320 × 256 to 800 × 616, to show that the click also writes both
  // dimensions.
  composer_.editor_template.width = 320;
  composer_.editor_template.height = 256;
  ASSERT_TRUE(click("800 × 616"));
  EXPECT_EQ(composer_.editor_template.width, 800u);
  EXPECT_EQ(composer_.editor_template.height, 616u);
}

// At 12 layers the button is disabled; one removed enables it; a file of 14 shows 14 blocks.
TEST_F(Editor, TextLayerLimits) {
  // Starting at 11, one below the limit, a single click lands exactly on 12 and the next one must
  // be refused.
  sstv_composer::load_template_background(composer_, library_, template_with_layers(11));
  ASSERT_TRUE(click("Ajouter un texte"));
  ASSERT_EQ(composer_.editor_template.layers.size(), 12u);
  // Refers into the layer vector, so it is valid only until layers are next added or removed; the
  // checks on it all come before that.
  const records::TextLayer& added = composer_.editor_template.layers.back();
  EXPECT_EQ(added.text, "Texte");
  EXPECT_FLOAT_EQ(added.x, 0.05f);
  EXPECT_FLOAT_EQ(added.y, 0.4f);
  EXPECT_FLOAT_EQ(added.size, 24);
  EXPECT_EQ(added.color, (records::Color{255, 255, 255}));
  EXPECT_EQ(added.style, records::TextStyle{});
  EXPECT_TRUE(composer_.editor_changed);
  EXPECT_TRUE(disabled("Ajouter un texte"));
  EXPECT_EQ(composer_.editor_template.layers.size(), 12u);
  // Removing one layer brings the count back to 11, and the click after it shows that the button
  // is judged from the current count and not latched off.
  ASSERT_TRUE(click("Retirer", 0));
  EXPECT_EQ(composer_.editor_template.layers.size(), 11u);
  ASSERT_TRUE(click("Ajouter un texte"));
  EXPECT_EQ(composer_.editor_template.layers.size(), 12u);

  // 14 layers read from a template file.
  records::Template t = template_with_layers(14);
  t.id = "quatorze";
  t.name = "Quatorze";
  // Saving and reloading bypasses the button, so more than 12 layers can reach the editor. They
  // must all be kept and shown; the limit only stops adding.
  const auto saved = sstv_library::save_template(library_, t, std::nullopt, false);
  ASSERT_TRUE(saved) << saved.error();
  // Rereads the folder, so the template found below comes from the file and not from the object
  // just saved.
  sstv_library::reload_library(library_);
  const auto stored = std::find_if(library_.templates.begin(), library_.templates.end(),
                                   [](const records::Template& x) { return x.id == "quatorze"; });
  ASSERT_NE(stored, library_.templates.end());
  sstv_composer::load_template_background(composer_, library_, records::clone_template(*stored));
  frame();
  frame();
  EXPECT_EQ(ui::probe::count("##layer-text"), 14u);
  EXPECT_TRUE(disabled("Ajouter un texte"));
}

// Removing the second of three leaves the first and third in order.
TEST_F(Editor, RemovingTheSecondOfThreeLayers) {
  sstv_composer::load_template_background(composer_, library_, template_with_layers(3));
  // With no banners, the second "Retirer" is sure to be the one of the second text layer.
  composer_.editor_template.banners.clear();
  ASSERT_TRUE(click("Retirer", 1));
  ASSERT_EQ(composer_.editor_template.layers.size(), 2u);
  EXPECT_EQ(composer_.editor_template.layers[0].text, "L0");
  EXPECT_EQ(composer_.editor_template.layers[1].text, "L2");
  EXPECT_TRUE(composer_.editor_changed);
}

// "Sans photo" drops the name and the picture; the file of "backgrounds" stays.
TEST_F(Editor, NoPhotoKeepsTheFileOnDisk) {
  const fs::path file = png(data_ / "backgrounds" / "fond.png", 320, 256);
  records::Template t = records::clone_template(composer_.editor_template);
  // The template stores the bare file name; the picture itself is found in the "backgrounds"
  // folder of the data folder.
  t.background = "fond.png";
  sstv_composer::load_template_background(composer_, library_, std::move(t));
  ASSERT_TRUE(composer_.editor_background) << library_.status;
  frame();
  composer_.editor_preview_key = "rendu";
  ASSERT_TRUE(click("Sans photo"));
  EXPECT_FALSE(composer_.editor_background);
  EXPECT_FALSE(composer_.editor_template.background);
  EXPECT_TRUE(composer_.editor_changed);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_EQ(files_in(data_ / "backgrounds"), 1u);
}

// The export: a default name in the data folder, a refused extension, quoted paths.
TEST_F(Editor, ExportPaths) {
  // A path of spaces counts as empty, so a default one is made up and written back into the field.
  // That is why the field is read again after the click.
  composer_.editor_export_path = "   ";
  ASSERT_TRUE(click("Exporter l’image composée"));
  const std::string field = composer_.editor_export_path;
  const fs::path written(field);
  EXPECT_EQ(written.parent_path(), data_);
  EXPECT_TRUE(written.filename().string().starts_with("composition-")) << field;
  EXPECT_EQ(written.extension(), ".png");
  EXPECT_TRUE(fs::is_regular_file(written));
  EXPECT_EQ(library_.status, "Image composée enregistrée : " + field);
  // Decoding the file again shows that it holds a real picture of the template's width, and not
  // merely that something was written.
  auto back = image::load_image_rgb(written);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->width, 320u);
  EXPECT_FALSE(composer_.editor_changed) << "the export does not mark the template";

  // Another extension: refused, nothing written.
  const fs::path gif = dir_ / "sortie.gif";
  // The extension is checked before any file is created, so a refusal must leave nothing on disk.
  composer_.editor_export_path = gif.string();
  ASSERT_TRUE(click("Exporter l’image composée"));
  EXPECT_EQ(library_.status, "Utiliser une extension .png, .bmp ou .jpg");
  EXPECT_FALSE(fs::exists(gif));

  // Quotes and spaces around: written without them, the status shows the field as typed.
  const fs::path jpg = dir_ / "avec espace.jpg";
  composer_.editor_export_path = "  \"" + jpg.string() + "\" ";
  ASSERT_TRUE(click("Exporter l’image composée"));
  EXPECT_TRUE(fs::is_regular_file(jpg)) << library_.status;
  // Three spaces follow the colon: one belongs to the message and two were typed in front of the
  // quote.
  EXPECT_EQ(library_.status, "Image composée enregistrée :   \"" + jpg.string() + "\" ");
}

// "Charger le fond" with a quoted path, and an unreadable one giving the reader's text alone.
TEST_F(Editor, LoadBackgroundFromTheTypedPath) {
  // 640 × 512 differs from the template's 320 × 256, so the width checks below can recognise this
  // photo after the failed loads.
  const fs::path photo = png(dir_ / "photo.png", 640, 512);
  library_.background_path = " \"" + photo.string() + "\"";
  library_.status = "avant";
  ASSERT_TRUE(click("Charger le fond"));
  ASSERT_TRUE(composer_.editor_background);
  EXPECT_EQ(composer_.editor_background->width, 640u);
  EXPECT_TRUE(composer_.editor_changed);
  EXPECT_EQ(library_.status, "avant") << "left as it was on success";

  library_.background_path = (dir_ / "absent.png").string();
  ASSERT_TRUE(click("Charger le fond"));
  // The expected message is taken from the same reader, so the test does not depend on its
  // wording, only on the button passing it on without a prefix.
  const auto reader = image::load_image_rgb(dir_ / "absent.png");
  ASSERT_FALSE(reader);
  EXPECT_EQ(library_.status, reader.error());
  EXPECT_EQ(composer_.editor_background->width, 640u) << "the photo in memory is kept";

  // A file that is not a picture, through the loader: "Photo : " and its text.
  std::ofstream(dir_ / "faux.png") << "pas une image";
  // Unlike the button, the loader puts "Photo : " before the error. It also records the attempted
  // path even though the load fails, while the earlier photo stays in place.
  tools::load_background_file(composer_, library_, dir_ / "faux.png");
  EXPECT_TRUE(library_.status.starts_with("Photo : ")) << library_.status;
  EXPECT_EQ(library_.background_path, (dir_ / "faux.png").string());
  EXPECT_EQ(composer_.editor_background->width, 640u);
}

// A dropped file with a path is loaded; items without one are skipped.
TEST_F(Editor, DroppedFileIsLoaded) {
  const fs::path photo = png(dir_ / "déposée.png", 320, 240);
  // The item with bytes but no path comes first, so the test also shows that skipping it does not
  // stop the next one. One frame must empty the whole list.
  composer_.window.drops.push_back({std::nullopt, {1, 2, 3}});
  composer_.window.drops.push_back({photo, {}});
  frame();
  EXPECT_TRUE(composer_.window.drops.empty());
  EXPECT_EQ(library_.status, tools::kPhotoLoaded);
  ASSERT_TRUE(composer_.editor_background);
  EXPECT_EQ(composer_.editor_background->height, 240u);
}

// Paste: transparent pixels on the template's colour; a web address gives the hint; Ctrl+V in a text
// field pastes text only.
TEST_F(Editor, PasteFromTheClipboard) {
  // A 2 × 1 picture: one opaque red pixel, one transparent.
  const std::vector<std::uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 0};
  const fs::path picture = dir_ / "clip.png";
  std::ofstream(picture, std::ios::binary) << *image::encode_png_rgba(2, 1, rgba);
  // A colour unlike either pixel of the picture, so that it can only appear where the transparent
  // pixel was filled in.
  composer_.editor_template.color = {10, 120, 200};
  {
    const FakeProgram xclip("xclip", xclip_serving("image/png", picture));
    // Ctrl+V while the export field has the focus: no picture.
    ASSERT_TRUE(click("##export-path"));
    library_.status = "avant";
    ImGuiIO& io = ImGui::GetIO();
    // Ctrl and V are held for one frame and released for the next. The release matters: ImGui
    // reports a press when a key goes down, so the second Ctrl+V needs the key to have come up
    // first.
    io.KeyCtrl = true;
    io.KeysDown[kVKey] = true;
    frame();
    io.KeysDown[kVKey] = false;
    io.KeyCtrl = false;
    frame();
    EXPECT_FALSE(composer_.editor_background);
    EXPECT_EQ(library_.status, "avant");

    // Ctrl+V with no field focused pastes.
    frames::click(frames::kAway, one());
    // One more frame lets the click on empty space take the focus off the field before the
    // shortcut is sent.
    frame();
    io.KeyCtrl = true;
    io.KeysDown[kVKey] = true;
    frame();
    io.KeysDown[kVKey] = false;
    io.KeyCtrl = false;
    frame();
    ASSERT_TRUE(composer_.editor_background) << library_.status;
    EXPECT_EQ(library_.status, tools::kImagePasted);
  }
  const image::RgbPicture& bg = *composer_.editor_background;
  // The last column is read instead of column 1, so the check holds if the stored picture is
  // larger than 2 × 1; it needs at least two columns to keep the pixels apart.
  ASSERT_GE(bg.width, 2u);
  EXPECT_EQ(bg.pixel(0, 0)[0], 255);
  // The transparent pixel is green underneath. Dropping the alpha would give (0, 255, 0) here
  // instead of the template's (10, 120, 200).
  const auto* far = bg.pixel(bg.width - 1, 0);
  EXPECT_EQ((std::array<int, 3>{far[0], far[1], far[2]}), (std::array<int, 3>{10, 120, 200}))
      << "transparent laid on the template's colour";
  EXPECT_TRUE(composer_.editor_changed);

  // Only a web address as text.
  const fs::path text = dir_ / "adresse.txt";
  std::ofstream(text) << "https://example.org/photo.jpg";
  // The photo pasted before is removed, so the later check that there is none really tests this
  // paste.
  composer_.editor_background.reset();
  {
    const FakeProgram xclip("xclip", xclip_serving("UTF8_STRING", text));
    ASSERT_TRUE(click("Coller une image"));
  }
  EXPECT_EQ(library_.status, tools::kPasteHint);
  EXPECT_FALSE(composer_.editor_background);

  // A quoted file path as text.
  const fs::path photo = png(dir_ / "copiée.png", 320, 256, 7);
  // Opening the stream again replaces the earlier text. The spaces, the quotes and the final
  // newline must all be stripped before the path can be opened.
  std::ofstream(text) << "  \"" << photo.string() << "\"\n";
  {
    const FakeProgram xclip("xclip", xclip_serving("UTF8_STRING", text));
    ASSERT_TRUE(click("Coller une image"));
  }
  EXPECT_EQ(library_.status, tools::kImagePasted);
  ASSERT_TRUE(composer_.editor_background);
  EXPECT_EQ(composer_.editor_background->pixel(0, 0)[0], 7);
}

// One character typed in "Correspondant {CALL}" writes "correspondants.json" once; the template
// stays unmarked and the preview is drawn again.
TEST_F(Editor, TypingInTheCorrespondentSavesOnce) {
  // Saving contacts needs a whole QsoContext, so this test uses its own instead of the fixture's
  // bare contact_, with its own links and frame function.
  sstv_qso::QsoContext qso;
  qso.current_contact.other = "F4AB";
  tools::EditorLinks links{qso.current_contact, [&] {
                             ++saves_;
                             sstv_qso::save_contacts(qso, library_, composer_);
                           }};
  const auto body = [&] {
    h_.window_frame([&] { tools::show_template_editor(composer_, library_, links, h_.context()); });
  };
  body();
  body();
  ASSERT_TRUE(frames::click("Contact et variables", body));
  body();
  ASSERT_TRUE(frames::click("##Correspondant {CALL}", body));
  // Counted after the section is open and the field has the focus, so that only the effect of
  // typing is measured.
  const int before = uploads();
  ImGui::GetIO().AddInputCharacter(U'C');
  body();
  // Two idle frames after the typed one: a save or a render repeated on each frame would push the
  // counts past one.
  body();
  body();
  EXPECT_EQ(qso.current_contact.other, "F4ABC");
  EXPECT_EQ(saves_, 1);
  const std::string stored = read_file(data_ / "correspondants.json");
  EXPECT_NE(stored.find("F4ABC"), std::string::npos) << stored;
  EXPECT_FALSE(composer_.editor_changed);
  EXPECT_EQ(uploads(), before + 1) << "the preview drawn again";
}

// A {UTC} text follows the clock's minute without any edit; an idle minute renders once.
TEST_F(Editor, PreviewFollowsTheUtcMinute) {
  // Removing the other texts and the banners leaves {UTC} as the only text that could change.
  composer_.editor_template.layers.clear();
  composer_.editor_template.banners.clear();
  records::TextLayer layer;
  layer.text = "{UTC}";
  layer.size = 20;
  composer_.editor_template.layers.push_back(layer);
  frame();
  // The first frame has no earlier picture to reuse and must render one; the counts below build on
  // it.
  EXPECT_EQ(uploads(), 1);
  clock_ += 30s;  // 10:15:30
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_EQ(uploads(), 1) << "the same minute";
  clock_ += 31s;  // 10:16:01
  frame();
  EXPECT_EQ(uploads(), 2);
  // The key carries the time down to the minute, ending in 1016 for 10:16, so a new minute changes
  // the key and triggers the render without any edit.
  EXPECT_NE(composer_.editor_preview_key.find("202603141016"), std::string::npos);
  EXPECT_FALSE(composer_.editor_changed);
}

// The key leaves the clipart bytes out and still follows a new clipart picture.
TEST_F(Editor, PreviewKeyWithoutClipartBytes) {
  records::Clipart art;
  art.name = "logo";
  // 1 MiB per clipart and 16 of them make 16 MiB, far beyond the 20000 characters allowed for the
  // key; even one picture copied into it would fail the check.
  art.png.assign(1 << 20, 0x5a);
  art.width = art.height = 0.2f;
  composer_.editor_template.cliparts.assign(16, art);
  const std::string key = tools::preview_key(composer_, contact_, clock_);
  EXPECT_LT(key.size(), 20000u) << "no clipart bytes in the key";
  EXPECT_EQ(tools::preview_key(composer_, contact_, clock_), key) << "stable while nothing changes";
  // The same length with other content: the size alone would not tell the two pictures apart, yet
  // the key has to differ.
  composer_.editor_template.cliparts[3].png = std::vector<std::uint8_t>(1 << 20, 0x5b);
  EXPECT_NE(tools::preview_key(composer_, contact_, clock_), key);
  // Computing the key must leave the template as it was; losing these bytes would remove the
  // clipart from the picture and from a later save.
  EXPECT_EQ(composer_.editor_template.cliparts[0].png.size(), 1u << 20) << "the bytes are put back";
  contact_.sat = "METEOR-M2 3";
  EXPECT_NE(tools::preview_key(composer_, contact_, clock_), key);
}

// The picture to send over a stored template, over itself, and a failed save.
TEST_F(Editor, TemplateFromSendLayout) {
  // A stored template with a background photo of "backgrounds".
  png(data_ / "backgrounds" / "mer.png", 320, 256);
  records::Template stored = records::clone_template(composer_.editor_template);
  stored.id = "rangee";
  stored.name = "Rangée";
  stored.width = 640;
  stored.height = 496;
  stored.color = {1, 2, 3};
  stored.background = "mer.png";
  stored.layers.clear();
  ASSERT_TRUE(sstv_library::save_template(library_, stored, std::nullopt, false));
  sstv_library::reload_library(library_);
  const auto count = library_.templates.size();

  // Cloned after the id was set, so it shares "rangee" with the stored template, and that id is
  // what links the two. Name, size, colour and background then differ, so each value in the result
  // shows which side it came from.
  records::Template sent = records::clone_template(stored);
  sent.name = "Envoi";
  sent.width = 320;
  sent.height = 240;
  sent.color = {9, 9, 9};
  sent.background = "autre.png";
  records::TextLayer text;
  text.text = "CQ";
  sent.layers = {text};
  sent.banners = {tools::new_editor_banner()};
  composer_.composition = records::clone_template(sent);

  // Unsaved changes: refused, nothing changes.
  composer_.editor_changed = true;
  // Refusing comes first because the new template replaces the one in the editor, and unsaved work
  // there would be lost.
  EXPECT_EQ(tools::template_from_send_layout(composer_, library_, true), tools::kUnsaved);
  EXPECT_EQ(library_.templates.size(), count);
  composer_.editor_changed = false;

  // The copy takes name, size, colour and background from the stored template, and layers and
  // banners from the picture to send: 640 wide with one "CQ" layer, not 320 wide and not empty.
  const std::string done = tools::template_from_send_layout(composer_, library_, true);
  EXPECT_EQ(done, "Mise en page enregistrée dans « Rangée (copie) ».");
  const records::Template& made = composer_.editor_template;
  EXPECT_EQ(made.name, "Rangée (copie)");
  EXPECT_NE(made.id, "rangee");
  EXPECT_EQ(made.width, 640u);
  EXPECT_EQ(made.color, (records::Color{1, 2, 3}));
  ASSERT_EQ(made.layers.size(), 1u);
  EXPECT_EQ(made.layers[0].text, "CQ");
  EXPECT_EQ(made.banners.size(), 1u);
  EXPECT_TRUE(composer_.editor_background) << "the stored template's photo";
  EXPECT_FALSE(composer_.editor_changed);
  // The picture to send now carries the id and name of the new template, so it no longer points to
  // "rangee".
  EXPECT_EQ(composer_.composition->id, made.id);
  EXPECT_EQ(composer_.composition->name, made.name);
  EXPECT_EQ(library_.templates.size(), count + 1);
  const auto original = std::find_if(library_.templates.begin(), library_.templates.end(),
                                     [](const records::Template& t) { return t.id == "rangee"; });
  ASSERT_NE(original, library_.templates.end());
  EXPECT_TRUE(original->layers.empty()) << "the stored template is unchanged";

  // No stored template of that id: the picture to send itself, without background.
  composer_.composition = records::clone_template(sent);
  // With an id the library does not know, the picture to send supplies everything itself: 320
  // wide, colour (9, 9, 9), name "Envoi (copie)". Its background name "autre.png" is dropped.
  composer_.composition->id = "inconnu";
  EXPECT_EQ(tools::template_from_send_layout(composer_, library_, true),
            "Mise en page enregistrée dans « Envoi (copie) ».");
  EXPECT_EQ(composer_.editor_template.width, 320u);
  EXPECT_EQ(composer_.editor_template.color, (records::Color{9, 9, 9}));
  EXPECT_FALSE(composer_.editor_template.background);
  EXPECT_FALSE(composer_.editor_background);

  // Without a picture to send.
  composer_.composition.reset();
  EXPECT_EQ(tools::template_from_send_layout(composer_, library_, true), tools::kNoComposition);
}

// A failed save keeps the new template in the editor, marked as changed.
TEST_F(Editor, FailedSaveOfTheSendLayoutMarksTheEditor) {
  records::Template sent = records::clone_template(composer_.editor_template);
  sent.id = "envoi";
  sent.name = "Envoi";
  records::TextLayer text;
  text.text = "garder";
  sent.layers = {text};
  composer_.composition = std::move(sent);
  // A plain file takes the place of the template folder, so nothing can be written inside it.
  // Unlike removed permissions, this makes the save fail for a privileged user as well.
  fs::remove_all(data_ / "template");
  std::ofstream(data_ / "template") << "pas un dossier";
  const auto count = library_.templates.size();
  const std::string said = tools::template_from_send_layout(composer_, library_, true);
  EXPECT_FALSE(said.empty());
  EXPECT_FALSE(said.starts_with("Mise en page")) << said;
  EXPECT_TRUE(composer_.editor_changed) << "unsaved: the gallery must not drop it";
  ASSERT_EQ(composer_.editor_template.layers.size(), 1u);
  EXPECT_EQ(composer_.editor_template.layers[0].text, "garder");
  EXPECT_EQ(library_.templates.size(), count);
  // The picture to send is only linked to the new template once the save succeeds, so here it
  // keeps its old id.
  EXPECT_EQ(composer_.composition->id, "envoi");
  // The failed attempt left the changed flag set, so a second attempt is refused instead of
  // overwriting the unsaved template.
  EXPECT_EQ(tools::template_from_send_layout(composer_, library_, true), tools::kUnsaved);
}

// The copy puts the composed picture on the clipboard without marking the template.
TEST_F(Editor, CopyComposition) {
  const fs::path out = dir_ / "copie.bin";
  {
    const FakeProgram xclip("xclip", "cat > '" + out.string() + "'\n");
    ASSERT_TRUE(click("Copier la composition"));
  }
  EXPECT_EQ(library_.status, tools::kCopied);
  const std::string bytes = read_file(out);
  // Decoding the captured bytes proves that a complete picture was sent, with the size of the
  // editor's template.
  auto back =
      image::decode_image_rgb_full(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->width, 320u);
  EXPECT_EQ(back->height, 256u);
  EXPECT_FALSE(composer_.editor_changed);
  {
    // A clipboard program that fails must turn into a status message; its exit status is the only
    // sign of trouble here.
    const FakeProgram xclip("xclip", "exit 1\n");
    ASSERT_TRUE(click("Copier la composition"));
  }
  EXPECT_TRUE(library_.status.starts_with("Copie impossible : ")) << library_.status;
}
