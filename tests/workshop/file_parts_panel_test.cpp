// The file-parts block in headless frames: the single-send summary, the switch and its slider, the
// split kept or made again, the parts bar's hover texts, the list's texts and buttons, and the
// preparation of one part.
#include "workshop/file_parts.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "rx_fakes.hpp"
#include "tx_fakes.hpp"
#include "ui/frame_harness.hpp"
#include "workshop/tx_file.hpp"
#include "workshop/tx_prepare.hpp"

namespace {

using namespace workshop_test;
using drm_workshop::DrmWorkshop;

// The tests find the switch by this label, so it has to match the block's wording to the letter.
constexpr std::string_view kSwitch = "Envoyer en plusieurs parties";

// A workshop holding one chosen file, with the fake modem in place of the real one and the block
// drawn without the rest of the panel. gui comes first so that it is destroyed last, after the
// workshop whose textures it serves.
struct Block {
  frames::Harness gui;
  TempFolder dir;
  std::shared_ptr<FakeModem> modem = std::make_shared<FakeModem>();
  DrmWorkshop w = DrmWorkshop::new_drm(dir.path);
  station::Station station;

  // started is set by hand so that the first poll skips its start-up step and no automatic
  // listening begins. The bytes follow a pattern instead of being all zero, which lets a test tell
  // the content of one part from another.
  explicit Block(std::size_t length, std::string name = "rapport.pdf") {
    station.callsign = "F4ABC";
    w.started = true;
    w.tx_seams.build_signal = fake_builder(modem);
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31);
    w.tx_file.emplace(std::move(name), std::move(bytes));
  }
  // The poll runs before the block, as it is the poll that collects a finished preparation;
  // tx_busy is then read after it, so the block is drawn with the state of this same frame.
  void frame() {
    gui.window_frame([&] {
      drm_workshop::poll(w, gui.context(), station, {}, std::chrono::steady_clock::now());
      drm_workshop::file_parts_block(w, station, drm_workshop::tx_busy(w));
    });
  }
  // True means the label was found and clicked, not that the widget acted: a disabled switch still
  // gives true. The tests therefore check the state after the click. index picks among widgets
  // with the same label, counted from 0.
  bool click(std::string_view label, std::size_t index = 0) {
    return gui.click_label(label, [&] { frame(); }, {}, index);
  }
  bool shows(std::string_view label) { return ui::probe::find(label).has_value(); }
  // Puts an empty signal in place without the modem, so a test can see whether an action drops it
  // or keeps it.
  void prepared() { w.prepared_signal = std::make_shared<const drm_tx::DrmTxSignal>(); }
  // Frames have to run while waiting, because tx_ready is emptied by the poll and not by the
  // builder's thread. Gives up after 2000 rounds of at least 2 ms, so about 4 s or more, and then
  // returns false.
  bool settle() {
    for (int i = 0; i < 2000 && w.tx_ready; ++i) {
      frame();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return !w.tx_ready;
  }
  // The hover text of the bar at the middle of part k's share.
  std::optional<std::string> hover_part(std::size_t k) {
    const auto bar = ui::probe::find("##drm-parts-bar");
    if (!bar) return std::nullopt;
    // The shares must be the ones on screen: the parts' sizes when sending in parts, otherwise the
    // whole file as a single share. In parts mode a frame must already have made the split, since
    // parts_to_send is read without a check.
    std::vector<std::size_t> sizes;
    if (w.send_in_parts)
      for (const auto& p : w.parts_to_send->parts) sizes.push_back(p.bytes.size());
    else
      sizes.push_back(w.tx_file->second.size());
    const auto spans = drm_workshop::parts_bar_spans(sizes, bar->min.x, bar->width());
    gui.move(ImVec2(spans.at(k).x0 + spans[k].w / 2, bar->center().y));
    // The probe lists what the last frame drew, so frames have to run after the move before the
    // hover text can be read.
    frame();
    frame();
    for (const auto& [text, rect] : ui::probe::all_last_frame())
      if (text.starts_with("Partie ")) return text;
    return std::nullopt;
  }
};

TEST(FilePartsBlock, SingleSendAndTheSwitch) {
  Block b(40'000);
  b.frame();
  EXPECT_TRUE(b.shows("Découpage : un seul envoi"));
  EXPECT_TRUE(
      b.shows("Fichier de plus de 30 Ko : l’envoyer en plusieurs parties évite de tout perdre sur une coupure."));
  EXPECT_EQ(b.hover_part(0), "Partie 1 / 1 : rapport.pdf\n40 Ko");
  EXPECT_FALSE(b.w.parts_to_send) << "no split while sent whole";

  // The signal stands for the whole file. Once the switch changes what goes on the air it no
  // longer matches, so it must be gone.
  b.prepared();
  ASSERT_TRUE(b.click(kSwitch));
  EXPECT_TRUE(b.w.send_in_parts);
  EXPECT_FALSE(b.w.prepared_signal);
  b.frame();
  EXPECT_TRUE(b.shows("Découpage du fichier"));
  ASSERT_TRUE(b.w.parts_to_send);
  EXPECT_EQ(b.w.parts_to_send->parts.size(), 2u);
  EXPECT_EQ(b.w.parts_sent, (std::vector<bool>{false, false}));
  // The airtime at the end of this line is an estimate, so the start of the text is enough. 40,000
  // bytes make 20,480 + 19,520, and both sizes round up to 20 Ko.
  bool total = false;
  for (const auto& [text, rect] : ui::probe::all_last_frame())
    total = total || text.starts_with("2 parties de 20 Ko · émission totale environ ");
  EXPECT_TRUE(total);
  EXPECT_TRUE(b.shows(
      "0 / 2 partie(s) envoyée(s). Après chaque partie, la suivante se prépare : appuyer sur TX. Quelmar recolle "
      "les parties à la réception ; avec EasyPal ou QSSTV, les recoller avec 7-Zip (clic droit sur le .001 › 7-Zip › "
      "Combiner les fichiers)."));

  b.prepared();
  ASSERT_TRUE(b.click(kSwitch));
  EXPECT_FALSE(b.w.send_in_parts);
  EXPECT_FALSE(b.w.prepared_signal) << "switching off drops the signal too";

  // 30,720 is exactly 30 × 1024: the advice needs more than that, so the limit itself shows none.
  Block small(30'720);
  small.frame();
  EXPECT_FALSE(
      small.shows("Fichier de plus de 30 Ko : l’envoyer en plusieurs parties évite de tout perdre sur une coupure."));
}

// The limit for a single send is 409,600 bytes, or 400 × 1024. One byte more forces the parts; the
// limit itself still leaves the choice to the operator.
TEST(FilePartsBlock, TooBigStaysInParts) {
  Block b(409'601);
  b.frame();
  EXPECT_TRUE(b.w.send_in_parts);
  ASSERT_TRUE(b.click(kSwitch));  // disabled: the click changes nothing
  EXPECT_TRUE(b.w.send_in_parts);
  // Written directly, past the disabled switch, to show that the block itself restores the value.
  b.w.send_in_parts = false;
  b.frame();
  EXPECT_TRUE(b.w.send_in_parts) << "switched on again every frame";

  Block fits(409'600);
  fits.frame();
  EXPECT_FALSE(fits.w.send_in_parts);
  ASSERT_TRUE(fits.click(kSwitch));
  EXPECT_TRUE(fits.w.send_in_parts);
}

// 20,480 bytes fill one 20 Ko part exactly. A lone part keeps the file's own name, without the
// .001 ending, so the receiver has nothing to join.
TEST(FilePartsBlock, OnePartGoesAsItIs) {
  Block b(20'480);
  b.w.send_in_parts = true;
  b.frame();
  EXPECT_TRUE(b.shows("Le fichier tient en une seule partie : il part tel quel."));
  ASSERT_EQ(b.w.parts_to_send->parts.size(), 1u);
  EXPECT_EQ(b.w.parts_to_send->parts[0].name, "rapport.pdf");
}

// The length is an exact multiple of the part size, 2 × 20,480, yet it gives three parts: two of
// 20,479 bytes and a last one of 2. The list thus shows a tiny part beside full ones.
TEST(FilePartsBlock, ListTextsAndHover) {
  Block b(40'960);  // 20 479, 20 479 and 2 bytes
  b.w.send_in_parts = true;
  b.frame();
  ASSERT_EQ(b.w.parts_to_send->parts.size(), 3u);
  // Set after the first frame, because making a split resets these flags.
  b.w.parts_sent[0] = true;
  b.frame();
  EXPECT_TRUE(b.shows("rapport.pdf.001"));
  EXPECT_TRUE(b.shows("rapport.pdf.003"));
  EXPECT_EQ(ui::probe::count("✔ envoyée"), 1u);
  EXPECT_EQ(ui::probe::count("à envoyer"), 2u);
  EXPECT_EQ(ui::probe::count("Renvoyer"), 1u);
  EXPECT_EQ(ui::probe::count("Préparer"), 2u);
  // The expected texts come from the same functions as the estimates, so they follow a change of
  // the default options. The choice is worked out from the part's name, not the file's. Sizes
  // round up: 2 bytes show as 1 Ko and 20,479 as 20 Ko.
  const drm_tx::DrmTxParams params =
      drm_workshop::tx_params(drm_workshop::choice_for_file(b.station.drm_tx, "rapport.pdf.001"), "F4ABC");
  EXPECT_TRUE(b.shows(fmt::format("1 Ko · {} segments · {}", drm_tx::count_segments(params, 2),
                                  drm_workshop::format_duration(drm_tx::estimate_airtime(params, 2, 1)))));
  EXPECT_TRUE(b.shows(fmt::format("20 Ko · {} segments · {}", drm_tx::count_segments(params, 20'479),
                                  drm_workshop::format_duration(drm_tx::estimate_airtime(params, 20'479, 1)))));

  EXPECT_EQ(b.hover_part(0), "Partie 1 / 3 : rapport.pdf.001\n20 Ko · envoyée");
  EXPECT_EQ(b.hover_part(1), "Partie 2 / 3 : rapport.pdf.002\n20 Ko");

  // About 16 points wide: too narrow for its number, but it has its hover text.
  Block narrow(4 * 20'480 + 1'000);
  narrow.w.send_in_parts = true;
  narrow.frame();
  // 82,920 bytes: four full parts and 1,000 bytes left, about 1.2 % of the file.
  ASSERT_EQ(narrow.w.parts_to_send->parts.size(), 5u);
  EXPECT_EQ(narrow.hover_part(4), "Partie 5 / 5 : rapport.pdf.005\n1 Ko");
}

TEST(FilePartsBlock, PrepareAPartAndBusy) {
  Block b(40'960);
  b.w.send_in_parts = true;
  b.frame();
  b.w.parts_sent = {true, true, false};
  b.frame();
  // Holds the build open until release(), which keeps the workshop busy long enough to try the
  // other controls. It must be set before the click that starts the build.
  b.modem->hold = true;
  // Parts 1 and 2 are marked sent, so there are two such buttons and index 1 is the one of part 2.
  ASSERT_TRUE(b.click("Renvoyer", 1));
  ASSERT_TRUE(b.modem->wait_calls(1));
  // Preparing a part again takes back its sent mark at once, before the signal is ready.
  // preparing_part counts from 0, so 1 is the part named .002.
  EXPECT_EQ(b.w.parts_sent, (std::vector<bool>{true, false, false}));
  EXPECT_EQ(b.w.preparing_part, 1u);
  const auto call = b.modem->seen().front();
  EXPECT_EQ(call.name, "rapport.pdf.002");
  EXPECT_EQ(call.bytes, b.w.parts_to_send->parts[1].bytes);

  // Busy: neither the switch, the slider nor the buttons act.
  b.frame();
  ASSERT_TRUE(drm_workshop::tx_busy(b.w));
  ASSERT_TRUE(b.click("Préparer", 0));
  ASSERT_TRUE(b.click(kSwitch));
  EXPECT_TRUE(b.w.send_in_parts);
  // Still the one call from before: the clicks made while busy started no second build.
  EXPECT_EQ(b.modem->seen().size(), 1u);
  b.modem->release();
  ASSERT_TRUE(b.settle());
  EXPECT_TRUE(b.w.prepared_signal);
}

TEST(FilePartsBlock, NewPartSizeMakesANewSplit) {
  Block b(100'000);
  b.w.send_in_parts = true;
  b.frame();
  ASSERT_EQ(b.w.parts_to_send->parts.size(), 5u);
  // The address of the parts' storage: if it is unchanged after more frames, the split was kept
  // and not made again with equal content.
  const auto* first = b.w.parts_to_send->parts.data();
  b.w.parts_sent = {true, true, false, false, false};
  b.prepared();
  b.frame();
  EXPECT_EQ(b.w.parts_to_send->parts.data(), first) << "kept while file, length and size stay";
  EXPECT_TRUE(b.w.prepared_signal);

  // 50 Ko is 51,200 bytes, so 100,000 bytes now make 51,200 + 48,800. The sent marks and the
  // prepared signal belonged to the five old parts, so neither may survive the new split.
  b.station.drm_part_kb = 50;
  b.frame();
  EXPECT_EQ(b.w.parts_to_send->part_size, 51'200u);
  EXPECT_EQ(b.w.parts_to_send->parts.size(), 2u);
  EXPECT_EQ(b.w.parts_sent, (std::vector<bool>{false, false}));
  EXPECT_FALSE(b.w.prepared_signal);

  // The slider writes the setting: a drag to its left end gives its lowest value.
  const auto slider = ui::probe::find("par partie");
  ASSERT_TRUE(slider);
  // One point inside the left edge, so that the click lands on the slider.
  b.gui.click(ImVec2(slider->min.x + 1, slider->center().y), [&] { b.frame(); });
  EXPECT_EQ(b.station.drm_part_kb, 2u);
}

}  // namespace
