// The poll's received-object handling: pictures with their previews, files, voice messages, parts
// joined again, the texts, the history lines and the mode filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "core/file.hpp"
#include "image/image_export.hpp"
#include "image/image_load.hpp"
#include "rx_fakes.hpp"
#include "ui/frame_harness.hpp"
#include "workshop/drm_workshop.hpp"
#include "workshop/rx_objects.hpp"

namespace {

using drm_workshop::DrmWorkshop;
using workshop_test::TempFolder;
namespace fs = std::filesystem;

// Feeds hand-made received objects to the workshop and checks what each leaves behind: files on
// disk, history lines, the status text and the counters. Bench ties together a headless window, a
// temporary data folder and a workshop whose clock is stopped at this instant, so the time stamp
// in the saved names can be predicted. Its take() builds one message and hands it over inside one
// frame; the part tests call it several times on the same Bench, because joining depends on what
// earlier calls left. The last test goes through poll and a channel instead.
const core::TimePoint kNow = core::from_unix_seconds(1797339749);

struct Bench {
  frames::Harness gui;
  TempFolder dir;
  // Has to stay below dir: members are initialised in the order of declaration, and the workshop
  // is built from the folder's path.
  DrmWorkshop drm = DrmWorkshop::new_drm(dir.path);
  // The prefix expected on saved files. It is in local time, so it is computed here rather than
  // written out, and the tests hold in every time zone.
  std::string stamp = core::format_time(core::to_local(kNow), "%Y%m%d-%H%M%S");

  Bench() {
    drm.clock = [] { return kNow; };
    drm.rx_frequency = 14233000;
  }
  fs::path received() const { return drm.folders.received.folder; }
  void take(std::string name, std::vector<std::uint8_t> bytes, std::string label = "F4XXX", bool turbo = false) {
    drm_workshop::DrmRxMessage m;
    m.object.name = std::move(name);
    m.object.bytes = std::move(bytes);
    m.status.label = std::move(label);
    // Mode 1 and qam 1 are what the status text shows as "B QAM16".
    m.status.mode = 1;
    m.status.qam = 1;
    m.status.mer_db = 17.5f;
    if (turbo) m.status.turbo = 1;
    gui.window_frame([&] { drm_workshop::take_rx_message(drm, gui.context(), std::move(m)); });
  }
  // Read back from the disk, which lets a test compare the file with the history held in memory.
  std::vector<records::Reception> lines() const { return drm_workshop::read_history(received()); }
  // Every file under the data folder, relative to it.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir.path))
      if (e.is_regular_file()) out.push_back(fs::relative(e.path(), dir.path).generic_string());
    // The directory walk has no guaranteed order, and the tests compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
  }
};

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> jpeg(int w, int h) {
  const auto rgb = sstv::RgbPicture::filled(w, h, 200, 40, 10).rgb;
  return bytes_of(image::encode_jpeg(w, h, rgb).value());
}

std::vector<std::uint8_t> voice_bytes() {
  // Just enough of an Ogg Opus file to be recognised: "OggS" opens the page, and "OpusHead" starts
  // at 28, after the 27-byte page header and a one-entry segment table. There is no audio in it,
  // hence the "0 s" in the expected text.
  std::vector<std::uint8_t> b(64, 0);
  const std::string_view ogg = "OggS", opus = "OpusHead";
  std::copy(ogg.begin(), ogg.end(), b.begin());
  std::copy(opus.begin(), opus.end(), b.begin() + 28);
  return b;
}

TEST(ReceivedObjects, PictureSavedWithPreviewAndLine) {
  Bench b;
  b.take("soleil.jpg", jpeg(32, 16));
  const std::string stem = b.stamp + "_F4XXX_soleil";
  EXPECT_EQ(b.drm.rx_text, "Image DRM reçue : soleil.jpg (DRM B QAM16 · F4XXX).");
  // Original and preview share one stem and differ only in extension; the third file is the
  // history, which lies one level above the received folder.
  EXPECT_EQ(b.files(), (std::vector<std::string>{"DRM/historique.jsonl", "DRM/recues/" + stem + ".jpg",
                                                 "DRM/recues/" + stem + ".png"}));
  const auto preview = image::load_image_rgb(b.received() / (stem + ".png"));
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->width, 32u);
  EXPECT_EQ(b.drm.pictures_received, 1u);
  EXPECT_EQ(b.drm.picture_mer, 17.5f);
  // The gallery points at the PNG preview, not at the JPEG that was received.
  EXPECT_EQ(b.drm.folders.received.current, b.received() / (stem + ".png"));
  const auto lines = b.lines();
  ASSERT_EQ(lines.size(), 1u);
  // The line keeps both names: the one the sender gave, and the one of the preview on disk.
  EXPECT_EQ(lines[0].file, "soleil.jpg");
  EXPECT_EQ(lines[0].png, stem + ".png");
  EXPECT_EQ(lines[0].hz, 14233000u);
  EXPECT_EQ(*b.drm.history, lines);
}

TEST(ReceivedObjects, PngNamedObjectIsReplacedByItsPreview) {
  Bench b;
  // The content is a JPEG despite its name. The extension is lowered to .png, so the saved object
  // and its preview have the same path and the preview ends up in it.
  b.take("carte.PNG", jpeg(8, 8));
  const fs::path saved = b.received() / (b.stamp + "_F4XXX_carte.png");
  const std::string bytes = core::read_file(saved).value();
  // A PNG file starts with one non-text byte followed by the letters PNG, so this shows that the
  // bytes on disk are no longer the JPEG's.
  EXPECT_EQ(bytes.substr(1, 3), "PNG");
  EXPECT_EQ(b.files().size(), 2u);  // the history and the one file
}

TEST(ReceivedObjects, FilesVoiceAndEmptyLabel) {
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string label, saved, text;
  };
  // Sizes are rounded up to whole Ko: 1024 bytes give 1, 1025 give 2, and 3 bytes still give 1. A
  // name without extension gets .bin, and points inside the stem become underscores, as in
  // notes_tar.gz. A voice message is recognised by its content even when it is called photo.jpg.
  // An empty label becomes DRM in the file name and "?" in the text.
  const std::vector<Case> cases = {
      {"README", std::vector<std::uint8_t>(1024, 'x'), "F4XXX", "_F4XXX_README.bin",
       "Fichier reçu : README (1 Ko), rangé dans le dossier des réceptions (Historique › Ouvrir)."},
      {"README", std::vector<std::uint8_t>(1025, 'x'), "F4XXX", "_F4XXX_README.bin",
       "Fichier reçu : README (2 Ko), rangé dans le dossier des réceptions (Historique › Ouvrir)."},
      {"notes.tar.gz", bytes_of("abc"), "F4XXX", "_F4XXX_notes_tar.gz",
       "Fichier reçu : notes.tar.gz (1 Ko), rangé dans le dossier des réceptions (Historique › Ouvrir)."},
      {"photo.jpg", voice_bytes(), "", "_DRM_photo.jpg", "🎤 Message vocal reçu de ? (0 s)."},
  };
  for (const Case& c : cases) {
    Bench b;
    b.take(c.name, c.bytes, c.label);
    EXPECT_EQ(b.drm.rx_text, c.text) << c.name;
    EXPECT_EQ(b.files(), (std::vector<std::string>{"DRM/historique.jsonl", "DRM/recues/" + b.stamp + c.saved}));
    ASSERT_EQ(b.lines().size(), 1u);
    // Without a preview, the line's png field names the saved file itself.
    EXPECT_EQ(b.lines()[0].png, b.stamp + c.saved);
    EXPECT_EQ(b.drm.pictures_received, 0u);
  }
}

// A picture beyond the picture caps (8192 px a side) is not decoded: it is kept as a file.
TEST(ReceivedObjects, PictureOverTheCapsIsSavedAsAFile) {
  Bench b;
  // One pixel over the side limit and only one pixel high, so the total number of pixels is small
  // and cannot be the reason for the refusal.
  const auto rgb = sstv::RgbPicture::filled(8193, 1, 5, 5, 5).rgb;
  const std::string png = image::encode_png(8193, 1, rgb).value();
  b.take("large.png", bytes_of(png));
  EXPECT_TRUE(b.drm.rx_text.starts_with("Fichier reçu : large.png (")) << b.drm.rx_text;
  EXPECT_EQ(b.drm.pictures_received, 0u);
  // The received bytes are kept exactly, without a new encoding.
  EXPECT_EQ(core::read_file(b.received() / (b.stamp + "_F4XXX_large.png")).value(), png);
}

TEST(ReceivedObjects, TurboObjectInDrmWorkshopLeavesNothing) {
  Bench b;
  b.drm.rx_text = "avant";
  b.take("soleil.jpg", jpeg(8, 8), "F4XXX", true);
  EXPECT_EQ(b.drm.rx_text, "avant");
  EXPECT_TRUE(b.files().empty());
  // The history is not even created in memory, as the object is dropped before any of the saving
  // steps.
  EXPECT_FALSE(b.drm.history);
}

TEST(ReceivedObjects, WriteFailuresAreReported) {
  Bench b;
  // Only the parent is created, which leaves the name of the received folder free for the plain
  // file that blocks it.
  fs::create_directories(b.received().parent_path());
  {
    std::ofstream(b.received()) << "x";
  }  // a file where the folder should be
  struct Case {
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::string start;
  };
  // Each kind of object has its own opening words, and the system's reason follows them; the size
  // check below makes sure that a reason is there.
  const std::vector<Case> cases = {
      {"doc.txt", bytes_of("abc"), "Fichier DRM reçu, enregistrement impossible : "},
      {"v.ogg", voice_bytes(), "Message vocal reçu, enregistrement impossible : "},
      {"p.jpg", jpeg(8, 8), "Image DRM reçue, enregistrement impossible : "},
      {"p.jpg.001", bytes_of("abc"), "Partie 1 de p.jpg reçue, enregistrement impossible : "},
  };
  for (const Case& c : cases) {
    b.take(c.name, c.bytes);
    EXPECT_TRUE(b.drm.rx_text.starts_with(c.start)) << b.drm.rx_text;
    EXPECT_GT(b.drm.rx_text.size(), c.start.size());
  }
  // Only the picture is counted and logged.
  EXPECT_EQ(b.drm.pictures_received, 1u);
  ASSERT_TRUE(b.drm.history);
  EXPECT_EQ(b.drm.history->size(), 1u);
}

TEST(ReceivedObjects, HostileNamesStayInsideTheReceivedFolder) {
  Bench b;
  // Climbing paths with either kind of slash, an absolute path, colons, control characters, a bare
  // "..", a name too long for a file, and a part number behind a path. The string with a NUL needs
  // its explicit length of 3, or it would end at the "a".
  const std::string names[] = {"../../evil.jpg",
                               "/etc/passwd",
                               "..\\..\\x.bin",
                               "C:x:y",
                               "a\x01\x7f.txt",
                               std::string("a\0b", 3),
                               "..",
                               std::string(300, 'z') + ".bin",
                               "../parties/x.jpg.001"};
  // The sender's label goes into the file name too, so it is given slashes and dots as well.
  for (const std::string& name : names) b.take(name, bytes_of("data"), "../F4/XXX");
  for (const std::string& f : b.files())
    EXPECT_TRUE(f == "DRM/historique.jsonl" || (f.starts_with("DRM/recues/") && f.find('/', 11) == std::string::npos))
        << f;
  // One file per name plus the history. All share the same stamp and label, so a lower count would
  // mean that one object was lost or written over another.
  EXPECT_EQ(b.files().size(), std::size(names) + 1);
}

// A part keeps its whole name (its number ends it): one too long for a file name is refused and
// reported, nothing written.
TEST(ReceivedParts, OverlongPartNameIsReported) {
  Bench b;
  // The name alone has 3 + 240 + 4 = 247 characters, under the usual limit of 255 bytes for a file
  // name; the label put in front of it takes it over.
  const std::string name = "a.b" + std::string(240, 'x') + ".001";
  b.take(name, bytes_of("data"), std::string(40, 'F'));
  EXPECT_TRUE(b.drm.rx_text.starts_with("Partie 1 de a.b")) << b.drm.rx_text;
  EXPECT_NE(b.drm.rx_text.find("reçue, enregistrement impossible : "), std::string::npos) << b.drm.rx_text;
  EXPECT_TRUE(b.files().empty());
}

std::vector<std::uint8_t> chunk(std::size_t size, std::uint8_t fill) { return std::vector<std::uint8_t>(size, fill); }

TEST(ReceivedParts, ArrivalThreeOneTwoJoins) {
  Bench b;
  // The short last part comes first, so its number and its size are known before the parts it has
  // to follow.
  b.take("photo.jpg.003", chunk(5000, 3));
  EXPECT_EQ(b.drm.rx_text, "Partie 3 de photo.jpg reçue · parties présentes : 3.");
  b.take("photo.jpg.001", chunk(20480, 1));
  EXPECT_EQ(b.drm.rx_text, "Partie 1 de photo.jpg reçue · parties présentes : 1, 3.");
  b.take("photo.jpg.002", chunk(20480, 2));
  EXPECT_EQ(b.drm.rx_text, "📦 Fichier recollé : photo.jpg (45 Ko, 3 parties) dans le dossier des réceptions.");
  const std::string joined = core::read_file(b.received() / (b.stamp + "_F4XXX_photo.jpg")).value();
  // 20480 + 20480 + 5000 = 45960 bytes, which the message rounds up to 45 Ko. The fill values
  // checked next, at the start of each part, show that the order follows the numbers and not the
  // arrival.
  ASSERT_EQ(joined.size(), 45960u);
  EXPECT_EQ(joined[0], 1);
  EXPECT_EQ(joined[20480], 2);
  EXPECT_EQ(joined[40960], 3);
  EXPECT_TRUE(b.drm.parts_done.contains("photo.jpg"));
  // The parts stay known after the join, which is what lets a single part sent again rebuild the
  // file below.
  EXPECT_EQ(b.drm.received_parts["photo.jpg"].size(), 3u);
  const auto lines = b.lines();
  // One line for each part and a fourth for the joined file. Parts are kept under parties/ with
  // the label but no time stamp, so the name of a part does not depend on when it came.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].file, "photo.jpg.003");
  EXPECT_EQ(lines[0].png, "parties/F4XXX_photo.jpg.003");
  EXPECT_EQ(lines[3].file, "photo.jpg");
  EXPECT_EQ(lines[3].png, b.stamp + "_F4XXX_photo.jpg");
  // A re-send joins again.
  fs::remove(b.received() / (b.stamp + "_F4XXX_photo.jpg"));
  // The joined file was removed just before, so finding it again proves a new join and not a
  // leftover.
  b.take("photo.jpg.002", chunk(20480, 2));
  EXPECT_TRUE(fs::exists(b.received() / (b.stamp + "_F4XXX_photo.jpg")));
}

TEST(ReceivedParts, IncompleteSets) {
  Bench b;
  // Numbering starts at 1: part 0 is acknowledged, but it is not listed among the parts present.
  b.take("a.bin.000", chunk(100, 0));
  EXPECT_EQ(b.drm.rx_text, "Partie 0 de a.bin reçue · parties présentes : .");
  b.take("a.bin.001", chunk(100, 1));
  b.take("a.bin.002", chunk(100, 2));  // equal sizes: waits
  EXPECT_EQ(b.drm.rx_text, "Partie 2 de a.bin reçue · parties présentes : 1, 2.");
  b.take("b.bin.001", chunk(100, 1));
  b.take("b.bin.003", chunk(10, 3));  // 2 missing
  EXPECT_EQ(b.drm.rx_text, "Partie 3 de b.bin reçue · parties présentes : 1, 3.");
  EXPECT_TRUE(b.drm.parts_done.empty());
  // A part shorter than those before it marks the end of the file, so parts 1 to 3 now join: 100 +
  // 100 + 50 = 250 bytes. With part 0 it would have been 350.
  b.take("a.bin.003", chunk(50, 3));
  const std::string joined = core::read_file(b.received() / (b.stamp + "_F4XXX_a.bin")).value();
  EXPECT_EQ(joined.size(), 250u);  // part 000 never joins
}

// Parts of two senders, or of an earlier cut at another size, never mix.
TEST(ReceivedParts, OnlyTheSameObjectsPartsJoin) {
  Bench b;
  b.take("image.jpg.001", chunk(1000, 1), "F4XXX");
  // By size alone, these 10 bytes would complete the other sender's 1000-byte part; the label
  // keeps the two sets apart.
  b.take("image.jpg.002", chunk(10, 2), "F5YYY");
  EXPECT_EQ(b.drm.rx_text, "Partie 2 de image.jpg reçue · parties présentes : 2.");
  b.take("image.jpg.002", chunk(1000, 2), "F4XXX");
  EXPECT_EQ(b.drm.rx_text, "Partie 2 de image.jpg reçue · parties présentes : 1, 2.");

  // An earlier transfer cut at 3000 left its parts 4 and 5.
  Bench c;
  c.take("big.zip.004", chunk(3000, 9));
  c.take("big.zip.005", chunk(3000, 9));
  c.take("big.zip.001", chunk(1000, 1));
  c.take("big.zip.002", chunk(1000, 2));
  // Numbers 1 to 5 are now all present, but the sizes run 1000, 1000, 1000, 3000, 3000: no shorter
  // part closes the new set, and the old parts do not fit it.
  c.take("big.zip.003", chunk(1000, 3));
  EXPECT_TRUE(c.drm.parts_done.empty()) << c.drm.rx_text;
}

// An earlier, longer transfer of the same name left its parts 4 and 5: the new file is joined from
// its own three parts and announced as three.
TEST(ReceivedParts, LeftoversOfAnEarlierTransferStayOut) {
  Bench b;
  b.take("big.zip.004", chunk(3000, 9));
  b.take("big.zip.005", chunk(200, 9));
  b.take("big.zip.001", chunk(1000, 1));
  b.take("big.zip.003", chunk(500, 3));
  // The old parts 4 and 5 have the same label and name, so they are still listed as present,
  // although they will not be joined.
  EXPECT_EQ(b.drm.rx_text, "Partie 3 de big.zip reçue · parties présentes : 1, 3, 4, 5.");
  b.take("big.zip.002", chunk(1000, 2));
  // Part 3, with 500 bytes, is shorter than parts 1 and 2 and so ends the file there: 2500 bytes,
  // shown as 3 Ko.
  EXPECT_EQ(b.drm.rx_text, "📦 Fichier recollé : big.zip (3 Ko, 3 parties) dans le dossier des réceptions.");
  const std::string joined = core::read_file(b.received() / (b.stamp + "_F4XXX_big.zip")).value();
  EXPECT_EQ(joined, std::string(1000, 1) + std::string(1000, 2) + std::string(500, 3));
}

TEST(ReceivedParts, PartsFromBeforeARestartJoin) {
  Bench b;
  b.take("r.pdf.001", chunk(800, 1));
  b.take("r.pdf.002", chunk(800, 2));
  DrmWorkshop restarted = DrmWorkshop::new_drm(b.dir.path);
  restarted.clock = [] { return kNow; };
  // The new workshop takes the old one's place in the bench, so the next take() goes to one that
  // did not receive parts 1 and 2 itself; they can only come from the folder on disk.
  std::swap(b.drm, restarted);
  b.take("r.pdf.003", chunk(7, 3));
  EXPECT_EQ(b.drm.rx_text, "📦 Fichier recollé : r.pdf (2 Ko, 3 parties) dans le dossier des réceptions.");
  EXPECT_EQ(core::read_file(b.received() / (b.stamp + "_F4XXX_r.pdf")).value().size(), 1607u);
}

}  // namespace

namespace {

// An object sent just before the thread ended is still taken when `done` is seen; a decode from a
// file logs no frequency.
TEST(ReceivedObjects, LastObjectOfAFileDecodeIsKeptWithoutFrequency) {
  Bench b;
  station::Station station;
  auto [tx, rx] = core::make_channel<drm_workshop::DrmRxMessage>();
  drm_workshop::RxShared shared;
  b.drm.rx.emplace(std::move(rx), shared, false);
  b.drm.started = true;
  drm_workshop::DrmRxMessage m;
  m.object.name = "doc.txt";
  m.object.bytes = bytes_of("abc");
  ASSERT_TRUE(tx.send(std::move(m)));
  // Set before the only poll, so that one call sees both a waiting object and a finished thread.
  // It has to empty the channel before it lets go of the receiver.
  shared.done->store(true);
  b.gui.window_frame(
      [&] { drm_workshop::poll(b.drm, b.gui.context(), station, {}, std::chrono::steady_clock::now()); });
  EXPECT_FALSE(b.drm.rx);
  const auto lines = b.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].file, "doc.txt");
  // Bench did set a frequency on the workshop, so its absence here is the work of the file decode
  // and not of a missing value.
  EXPECT_FALSE(lines[0].hz);
}

}  // namespace
