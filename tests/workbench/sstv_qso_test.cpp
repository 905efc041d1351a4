// The correspondents: FSK-ID calls, the remembered list, callbook answers, the pass context and failed
// saves on a library of their own; the QSO panel headless, clicked and typed into by label; and an
// SSTV recording with an FSK ID decoded through the workbench into the panel and the file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "core/file.hpp"
#include "core/text.hpp"
#include "platform/secret_store.hpp"
#include "shell/app_harness.hpp"
#include "shell/rx_fixture.hpp"
#include "shell/station_app.hpp"
#include "sstv/rx_fixtures.hpp"
#include "sstv/sstv_tx.hpp"
#include "support/process.hpp"
#include "workbench/sstv_qso.hpp"
#include "workbench/sstv_tx_panel.hpp"
#include "workbench/sstv_tx_ui.hpp"

using namespace ui;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using records::Contact;
using sstv_library::Library;
using ui::probe::find;

namespace {

// An unreadable file gives the text "<absent>" instead of an error, so a comparison with expected
// JSON fails with a readable message. Two reads of a missing file compare equal, so tests that
// keep a previous text first make a save that must succeed.
std::string read(const fs::path& p) {
  auto bytes = core::read_file(p);
  return bytes ? *bytes : std::string("<absent>");
}

// Fills only the correspondent's side. The own callsign and locator and the pass texts keep their
// defaults, so assigning the result to the current contact wipes the station's own data until
// own() is called again.
Contact person(std::string other, std::string name = "", std::string report = "", std::string qth = "",
               std::string dx = "", std::string country = "") {
  Contact c;
  c.other = std::move(other);
  c.name = std::move(name);
  c.report = std::move(report);
  c.qth = std::move(qth);
  c.dx_locator = std::move(dx);
  c.country = std::move(country);
  return c;
}

// Calls that pass the callsign check: K1AA, K1AB, … in that order.
std::string nth_call(std::size_t i) {
  // Counts in two base-26 letters: i = 1 gives K1AB, i = 98 gives 3 and 20, so K1DU, and i = 99
  // gives K1DV. Beyond 675 the first letter would run past Z.
  return fmt::format("K1{}{}", static_cast<char>('A' + i / 26), static_cast<char>('A' + i % 26));
}

// Holds the state the functions under test take by reference, new for each test, with a temporary
// folder of its own. No window is needed at this level; the panel fixture further down derives
// from it and adds one.
class Correspondents : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-qso");
    // This folder is only named here, not created. A test can therefore take a missing file as
    // proof that nothing was saved, and a successful first save has to make the folder itself.
    lib_.data_dir = dir_ / "donnees";
    own();
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Called again after a test replaces the whole current contact with person(), which leaves these
  // two fields at their defaults.
  void own() {
    qso_.current_contact.callsign = "F1OWN";
    qso_.current_contact.locator = "JN18";
  }
  fs::path file() const { return lib_.data_dir / "correspondants.json"; }
  // The file holds exactly the store in memory.
  void expect_file_is_memory() const {
    // Compares the serialised text byte for byte, covering the current contact and the remembered
    // list in its order. A file that was not written reads as "<absent>" and fails here too.
    EXPECT_EQ(read(file()), records::write_contact_store_json({qso_.current_contact, qso_.recent_contacts}));
  }
  // Keeps the order of the list, whose front is the most recently stored call, so a comparison
  // checks the order, duplicates and length at once.
  std::vector<std::string> recent_calls() const {
    std::vector<std::string> calls;
    for (const auto& c : qso_.recent_contacts) calls.push_back(c.other);
    return calls;
  }

  fs::path dir_;
  sstv_library::LibraryState lib_;
  sstv_composer::ComposerState composer_;
  sstv_qso::QsoContext qso_;
};

// ---------------------------------------------------------------------------------------------
// FSK-ID calls

TEST_F(Correspondents, OwnAndInvalidCallsChangeNothingAndSayNothing) {
  // The first three cases hear the station's own call, whatever letter case the profile uses. The
  // other five hear a text that fails the callsign check: lower-case letters, nothing at all,
  // punctuation, or no digit.
  struct Case {
    const char* own;
    const char* call;
  };
  for (const Case c : {Case{"F1OWN", "F1OWN"}, Case{"f1own", "F1OWN"}, Case{"F1own", "F1OWN"}, Case{"F1OWN", "f4xyz"},
                       Case{"F1OWN", "F4xyz"}, Case{"F1OWN", ""}, Case{"F1OWN", "F4XYZ!"}, Case{"F1OWN", "ABCD"}}) {
    SCOPED_TRACE(c.call);
    qso_.current_contact = person("ON4AAA", "", "57");
    qso_.current_contact.callsign = c.own;
    // A marker text: if the call were reported in any way, the status would no longer read
    // "avant".
    lib_.status = "avant";
    // Taken after the own callsign is set, so the comparison below covers the complete contact,
    // including the report 57 that a new correspondent would have lost.
    const Contact before = qso_.current_contact;
    sstv_qso::on_fsk_id(qso_, lib_, composer_, c.call);
    EXPECT_TRUE(records::contact_equals(qso_.current_contact, before));
    EXPECT_TRUE(qso_.recent_contacts.empty());
    EXPECT_FALSE(qso_.pending_lookup);
    EXPECT_EQ(lib_.status, "avant");
    // The folder is shared by all the cases, so one save in any of them would make this fail from
    // then on.
    EXPECT_FALSE(fs::exists(file()));
  }
}

TEST_F(Correspondents, ANewCallStartsAFreshCorrespondent) {
  qso_.current_contact = person("ON4AAA", "Jean", "57", "Liège", "JO20", "Belgique");
  own();
  // The previous correspondent is already remembered, so the expected list of two calls shows that
  // he moves down one place without being stored twice.
  qso_.recent_contacts = {qso_.current_contact};
  sstv_qso::on_fsk_id(qso_, lib_, composer_, "F4XYZ");

  const Contact& c = qso_.current_contact;
  EXPECT_EQ(c.other, "F4XYZ");
  // Values left over from ON4AAA would be attributed to the wrong station, so each of the four
  // fields must be empty.
  for (const auto* field : {&c.name, &c.qth, &c.dx_locator, &c.country}) EXPECT_EQ(*field, "");
  // A new correspondent starts with the default report, not with the 57 given to the previous one.
  EXPECT_EQ(c.report, "595");
  EXPECT_EQ(c.callsign, "F1OWN");
  EXPECT_EQ(c.locator, "JN18");
  EXPECT_EQ(qso_.pending_lookup, "F4XYZ");
  // The flag separates a lookup asked by a received call from one asked with the button, which
  // clears it.
  EXPECT_TRUE(qso_.pending_lookup_auto);
  EXPECT_EQ(recent_calls(), (std::vector<std::string>{"F4XYZ", "ON4AAA"}));
  EXPECT_EQ(lib_.status, "FSK-ID reçu : F4XYZ");
  expect_file_is_memory();
}

TEST_F(Correspondents, ARememberedCallBringsBackItsFields) {
  // An empty remembered report is replaced by 595 while 59 or 55 is kept, and a lookup is asked
  // only when the remembered entry has no name.
  struct Case {
    const char* name;
    const char* report;
    const char* report_after;
    bool lookup;
  };
  for (const Case k : {Case{"Paul", "", "595", false}, Case{"Paul", "59", "59", false}, Case{"", "55", "55", true}}) {
    SCOPED_TRACE(fmt::format("{}/{}", k.name, k.report));
    qso_.current_contact = person("ON4AAA", "Jean", "57");
    own();
    // The call sits in the middle of the list, so the order expected below shows that its entry
    // moves to the front and the two others keep their relative order.
    qso_.recent_contacts = {person("ON4AAA", "Jean"), person("F4XYZ", k.name, k.report, "Lyon", "JN25", "France"),
                            person("DL1ABC", "Hans")};
    // Cleared for each case, because otherwise a request left by an earlier one could pass for an
    // answer to this call.
    qso_.pending_lookup.reset();
    sstv_qso::on_fsk_id(qso_, lib_, composer_, "F4XYZ");
    const Contact& c = qso_.current_contact;
    EXPECT_EQ(c.name, k.name);
    EXPECT_EQ(c.qth, "Lyon");
    EXPECT_EQ(c.dx_locator, "JN25");
    EXPECT_EQ(c.country, "France");
    EXPECT_EQ(c.report, k.report_after);
    // The remembered entry has no own callsign, so copying it whole over the current contact would
    // lose F1OWN.
    EXPECT_EQ(c.callsign, "F1OWN");
    EXPECT_EQ(qso_.pending_lookup.has_value(), k.lookup);
    EXPECT_EQ(recent_calls(), (std::vector<std::string>{"F4XYZ", "ON4AAA", "DL1ABC"}));
    expect_file_is_memory();
  }
}

TEST_F(Correspondents, TheSameCallHeardAgainKeepsWhatWasTyped) {
  for (const char* typed : {"F4XYZ", "f4xyz"}) {
    SCOPED_TRACE(typed);
    // The current contact already bears the call, ignoring case, so its typed fields outrank the
    // remembered ones. The entry stored below has a different name, report and place so that a
    // wrong recall would show.
    qso_.current_contact = person(typed, "Paul", "57", "Lyon");
    own();
    qso_.recent_contacts = {person("ON4AAA", "Jean"), person("F4XYZ", "Ancien nom", "51", "Ailleurs")};
    qso_.pending_lookup.reset();
    sstv_qso::on_fsk_id(qso_, lib_, composer_, "F4XYZ");
    // The spelling received over the air replaces the typed one, so "f4xyz" becomes "F4XYZ"
    // although the other fields stay.
    EXPECT_EQ(qso_.current_contact.other, "F4XYZ");
    EXPECT_EQ(qso_.current_contact.report, "57");
    EXPECT_EQ(qso_.current_contact.name, "Paul");
    EXPECT_EQ(qso_.current_contact.qth, "Lyon");
    EXPECT_FALSE(qso_.pending_lookup) << "a name is known";
    EXPECT_EQ(recent_calls(), (std::vector<std::string>{"F4XYZ", "ON4AAA"}));
    // The remembered entry is refreshed from the current contact: "Ancien nom" gives way to
    // "Paul".
    EXPECT_EQ(qso_.recent_contacts[0].name, "Paul");
  }
  // Without a name the lookup is asked again, replacing an earlier request.
  qso_.current_contact.name.clear();
  // The waiting request is for another call and was asked explicitly (the automatic flag is off).
  // The received call replaces both the call and the flag.
  qso_.pending_lookup = "DL1ABC";
  qso_.pending_lookup_auto = false;
  sstv_qso::on_fsk_id(qso_, lib_, composer_, "F4XYZ");
  EXPECT_EQ(qso_.pending_lookup, "F4XYZ");
  EXPECT_TRUE(qso_.pending_lookup_auto);
}

TEST_F(Correspondents, TheListKeepsAHundredAndNoTwoOfOneCall) {
  // Fills the list to its limit directly, with K1AA at the front and K1DV at the back, so the next
  // call stored must push one out.
  for (std::size_t i = 0; i < 100; ++i) qso_.recent_contacts.push_back(person(nth_call(i)));
  sstv_qso::on_fsk_id(qso_, lib_, composer_, "F4XYZ");
  ASSERT_EQ(qso_.recent_contacts.size(), 100u);
  EXPECT_EQ(qso_.recent_contacts.front().other, "F4XYZ");
  EXPECT_EQ(qso_.recent_contacts.back().other, nth_call(98)) << "the oldest, " << nth_call(99) << ", is dropped";

  // The same call typed in another letter case replaces the remembered one.
  qso_.current_contact.other = " k1ab ";
  ASSERT_TRUE(sstv_qso::set_correspondent_call(qso_, lib_));
  EXPECT_EQ(qso_.current_contact.other, "K1AB");
  // One entry is removed and one inserted, so the size stays at a hundred and nothing falls off
  // the end.
  ASSERT_EQ(qso_.recent_contacts.size(), 100u);
  EXPECT_EQ(qso_.recent_contacts.front().other, "K1AB");
  // Counts without regard to case, so a leftover entry in another spelling would be found as well.
  EXPECT_EQ(std::count_if(qso_.recent_contacts.begin(), qso_.recent_contacts.end(),
                          [](const Contact& c) { return core::iequals_ascii(c.other, "K1AB"); }),
            1);
  expect_file_is_memory();
}

TEST_F(Correspondents, ABlankCallIsRefused) {
  qso_.current_contact.other = "F4XYZ";
  // Makes a first save, so that there is a file and a remembered entry to compare with after the
  // refusal.
  ASSERT_TRUE(sstv_qso::set_correspondent_call(qso_, lib_));
  const std::string previous = read(file());
  qso_.current_contact.other = " \t  ";
  // A changed name makes an accidental store visible, both in the remembered entry and in the
  // file.
  qso_.current_contact.name = "Paul";
  const auto r = sstv_qso::set_correspondent_call(qso_, lib_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Saisir l’indicatif du correspondant.");
  // The field is trimmed even though the call is refused: the blanks are gone, but nothing is
  // stored or written.
  EXPECT_EQ(qso_.current_contact.other, "");
  EXPECT_EQ(recent_calls(), (std::vector<std::string>{"F4XYZ"}));
  EXPECT_EQ(qso_.recent_contacts[0].name, "");
  EXPECT_EQ(read(file()), previous);
}

// A failed save keeps the new store in memory, reports it and leaves the previous file whole.
TEST_F(Correspondents, AFailedSaveKeepsTheStoreAndThePreviousFile) {
  qso_.current_contact.other = "ON4AAA";
  // This save has to succeed before the way is blocked, otherwise there would be no previous file
  // to protect.
  ASSERT_TRUE(sstv_qso::set_correspondent_call(qso_, lib_));
  const std::string previous = read(file());
  fs::create_directories(lib_.data_dir / "correspondants.json.new");  // the new text cannot be written

  sstv_qso::on_fsk_id(qso_, lib_, composer_, "F4XYZ");
  EXPECT_EQ(qso_.current_contact.other, "F4XYZ");
  EXPECT_EQ(recent_calls(), (std::vector<std::string>{"F4XYZ", "ON4AAA"}));
  // The received call is still announced, and the save error is appended to the same status line
  // instead of replacing it. EISDIR comes from the folder that occupies the name of the new file.
  EXPECT_EQ(lib_.status, fmt::format("FSK-ID reçu : F4XYZ · {}", core::errno_text(EISDIR)));
  EXPECT_EQ(read(file()), previous);

  qso_.current_contact.name = "Paul";
  // A save without a received call words its error differently: the prefix names the operation and
  // there is no call.
  sstv_qso::save_contacts(qso_, lib_, composer_);
  EXPECT_EQ(lib_.status, fmt::format("Enregistrement du correspondant : {}", core::errno_text(EISDIR)));
  EXPECT_EQ(read(file()), previous);
  EXPECT_EQ(qso_.current_contact.name, "Paul");

  // A file where the data folder must be.
  const fs::path kept = lib_.data_dir;
  // A regular file stands where a parent folder is expected, so creating the data folder below it
  // fails with ENOTDIR, a different error from the one above.
  std::ofstream(dir_ / "fichier") << "x";
  lib_.data_dir = dir_ / "fichier" / "donnees";
  sstv_qso::save_contacts(qso_, lib_, composer_);
  EXPECT_EQ(lib_.status, fmt::format("Enregistrement du correspondant : {}", core::errno_text(ENOTDIR)));
  EXPECT_EQ(qso_.current_contact.other, "F4XYZ");

  // Once the way is clear the next save writes the store kept in memory.
  lib_.data_dir = kept;
  fs::remove(lib_.data_dir / "correspondants.json.new");
  // Cleared first, because a successful save leaves the status alone and the old error would
  // otherwise still be there.
  lib_.status.clear();
  sstv_qso::save_contacts(qso_, lib_, composer_);
  EXPECT_EQ(lib_.status, "");
  expect_file_is_memory();
  // The backup is the file as it was before this save. The failed saves in between did not touch
  // it, so it still holds the store with ON4AAA alone.
  EXPECT_EQ(read(lib_.data_dir / "correspondants.json.bak"), previous);
}

// ---------------------------------------------------------------------------------------------
// Callbook answers

TEST_F(Correspondents, CallbookAnswersFillEmptyFieldsAndCorrectOnlyWhenAsked) {
  // The five texts are the name, town, locator and country, then the source, which appears only in
  // the status line.
  const callsign::CallbookResult answer{"Paul", "Lyon", "JN25", "France", "HamQTH"};
  struct Case {
    const char* what;
    Contact before;
    callsign::CallbookResult answer;
    bool overwrite;
    Contact after;
    const char* status;
  };
  // Without overwrite an answer fills only blank fields; with it, non-blank values also replace
  // typed ones. The status is built from the merged contact: in the second case it shows the typed
  // "Pierre" with the answer's JN25. With no name it says "prénom inconnu", and an empty locator
  // leaves the space at the end.
  const Case cases[] = {
      {"empty fields take the answer", person("F4XYZ", "", "595"), answer, false,
       person("F4XYZ", "Paul", "595", "Lyon", "JN25", "France"), "F4XYZ trouvé (HamQTH) : Paul JN25"},
      {"automatic: a typed name stays", person("F4XYZ", "Pierre", "57"), answer, false,
       person("F4XYZ", "Pierre", "57", "Lyon", "JN25", "France"), "F4XYZ trouvé (HamQTH) : Pierre JN25"},
      {"explicit: a typed name is corrected", person("F4XYZ", "Pierre", "57", "Paris"), answer, true,
       person("F4XYZ", "Paul", "57", "Lyon", "JN25", "France"), "F4XYZ trouvé (HamQTH) : Paul JN25"},
      {"a blank value never clears", person("F4XYZ", "Pierre", "57", "Paris", "JN18", "France"),
       callsign::CallbookResult{" ", "", "\t", "", "QRZ public"}, true,
       person("F4XYZ", "Pierre", "57", "Paris", "JN18", "France"), "F4XYZ trouvé (QRZ public) : Pierre JN18"},
      {"a blank field counts as empty", person("F4XYZ", "  ", "57"), answer, false,
       person("F4XYZ", "Paul", "57", "Lyon", "JN25", "France"), "F4XYZ trouvé (HamQTH) : Paul JN25"},
      {"no name anywhere", person("F4XYZ"), callsign::CallbookResult{"", "Lyon", "", "France", "HamDB"}, false,
       person("F4XYZ", "", "", "Lyon", "", "France"), "F4XYZ trouvé (HamDB) : prénom inconnu "},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    qso_.current_contact = k.before;
    own();
    // Emptied so that the single call expected below can only come from this answer.
    qso_.recent_contacts.clear();
    sstv_qso::apply_callbook_result(qso_, lib_, composer_, "F4XYZ", k.answer, k.overwrite);
    // The table leaves out the own callsign and locator, so they are added here; an answer must
    // not alter them.
    Contact expected = k.after;
    expected.callsign = "F1OWN";
    expected.locator = "JN18";
    EXPECT_TRUE(records::contact_equals(qso_.current_contact, expected))
        << qso_.current_contact.name << " / " << qso_.current_contact.qth << " / " << qso_.current_contact.dx_locator;
    EXPECT_EQ(lib_.status, k.status);
    EXPECT_EQ(recent_calls(), (std::vector<std::string>{"F4XYZ"}));
    expect_file_is_memory();
  }
}

TEST_F(Correspondents, LateAndFailedAnswersChangeNothing) {
  // The user typed another call meanwhile: dropped without a word.
  qso_.current_contact = person("ON4AAA", "", "595");
  own();
  lib_.status = "avant";
  const Contact before = qso_.current_contact;
  // Overwrite is on to show that the check of the call comes first: even an explicit lookup may
  // not write into another correspondent.
  sstv_qso::apply_callbook_result(qso_, lib_, composer_, "F4XYZ", callsign::CallbookResult{"Paul", "", "", "", "QRZ"},
                                  true);
  EXPECT_TRUE(records::contact_equals(qso_.current_contact, before));
  EXPECT_EQ(lib_.status, "avant");
  EXPECT_FALSE(fs::exists(file()));

  // An error about the current correspondent (typed with blanks, in lower case) is reported only.
  qso_.current_contact.other = " f4xyz ";
  // Keeps the blanks and lower case as typed, since an error must not tidy the field either.
  const Contact typed = qso_.current_contact;
  // The call matches once trimmed and compared without case, so the error is shown this time
  // rather than dropped as the late answer was.
  sstv_qso::apply_callbook_result(qso_, lib_, composer_, "F4XYZ", std::unexpected<std::string>("délai dépassé"), false);
  EXPECT_TRUE(records::contact_equals(qso_.current_contact, typed));
  EXPECT_EQ(lib_.status, "Recherche de F4XYZ : délai dépassé");
  EXPECT_FALSE(fs::exists(file()));
  // A failed lookup does not make the correspondent remembered either.
  EXPECT_TRUE(qso_.recent_contacts.empty());

  // The same answer once it is about the current correspondent is taken.
  sstv_qso::apply_callbook_result(qso_, lib_, composer_, "F4XYZ", callsign::CallbookResult{"Paul", "", "", "", "QRZ"},
                                  false);
  EXPECT_EQ(qso_.current_contact.name, "Paul");
  // Taking an answer also stores the contact, and that rewrites " f4xyz " in its trimmed
  // upper-case form.
  EXPECT_EQ(qso_.current_contact.other, "F4XYZ");
}

// ---------------------------------------------------------------------------------------------
// The pass context

TEST_F(Correspondents, ThePassContextRefreshesTheVariablesOnlyOnARealChange) {
  const records::PassLink iss{"ISS", 25544, 47812, 12.4, 38.6, "Passages/iss.wav"};
  auto& c = qso_.current_contact;
  // Stands for a preview already rendered. An emptied stamp means the preview is out of date, so
  // the stamp shows whether a call touched the variables.
  composer_.preview_stamp = "rendu";
  sstv_qso::set_pass_context(qso_, lib_, composer_, std::nullopt);
  EXPECT_EQ(composer_.preview_stamp, "rendu") << "none before, none now";

  sstv_qso::set_pass_context(qso_, lib_, composer_, iss);
  EXPECT_EQ(qso_.pass_context, iss);
  EXPECT_EQ(c.sat, "ISS");
  EXPECT_EQ(c.orbit, "47812");
  // The elevation is rounded to whole degrees: 38.6 gives 39°, and 71.5 further down gives 72°.
  EXPECT_EQ(c.elev, "39°");
  EXPECT_EQ(composer_.preview_stamp, "");

  composer_.preview_stamp = "rendu";
  // Passes a separate copy, so equality has to be decided by value. A context set again and again
  // with the same pass must not trigger a new rendering each time.
  sstv_qso::set_pass_context(qso_, lib_, composer_, records::PassLink(iss));
  EXPECT_EQ(composer_.preview_stamp, "rendu") << "an equal pass changes nothing";

  // Another recording of the same pass: stored, but the three texts stay and nothing is rendered again.
  records::PassLink other_file = iss;
  // The recording is part of the pass context but of none of the three texts, so it changes the
  // stored link and leaves the preview valid.
  other_file.recording = "Passages/iss-2.wav";
  sstv_qso::set_pass_context(qso_, lib_, composer_, other_file);
  EXPECT_EQ(qso_.pass_context, other_file);
  EXPECT_EQ(composer_.preview_stamp, "rendu");

  records::PassLink higher = other_file;
  higher.elevation_end = 71.5;
  sstv_qso::set_pass_context(qso_, lib_, composer_, higher);
  EXPECT_EQ(c.elev, "72°");
  EXPECT_EQ(composer_.preview_stamp, "");

  sstv_qso::set_pass_context(qso_, lib_, composer_, std::nullopt);
  EXPECT_FALSE(qso_.pass_context);
  // The joined text is empty only if all three are, so no variable of the former pass survives.
  EXPECT_EQ(c.sat + c.orbit + c.elev, "");
}

TEST_F(Correspondents, CloneOfTheRememberedListIsDeep) {
  qso_.recent_contacts = {person("F4XYZ", "Paul"), person("ON4AAA", "Jean")};
  auto copy = sstv_qso::clone_recent_contacts(qso_.recent_contacts);
  ASSERT_EQ(copy.size(), 2u);
  EXPECT_TRUE(records::contact_equals(copy[1], qso_.recent_contacts[1]));
  // Changing the copy must leave the original alone, so that the two lists can be used
  // independently.
  copy[0].name = "Autre";
  EXPECT_EQ(qso_.recent_contacts[0].name, "Paul");
}

// ---------------------------------------------------------------------------------------------
// The QSO panel

class QsoPanel : public Correspondents {
 protected:
  // Draws the panel and saves an edit in the same pass, so one call here is one frame of the real
  // panel.
  void frame() {
    harness_.window_frame([&] { sstv_qso::commit_contact_edit(qso_, lib_, composer_); });
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  // Returns false when the label is not found. After a click the pointer leaves the window and one
  // more frame is drawn, so what the tests look up next is the panel after the click, without a
  // hovered widget.
  bool click(std::string_view label) {
    if (!harness_.click_label(label, [&] { frame(); })) return false;
    harness_.move(ImVec2(-100, -100));
    frame();
    return true;
  }
  static bool shown(std::string_view label) { return find(label).has_value(); }
  // A greyed widget is also recorded under its label with the disabled mark in front. A label that
  // is missing altogether counts as not enabled.
  static bool enabled(std::string_view label) {
    return shown(label) && !shown(fmt::format("{}{}", sstv_workbench::kDisabledMark, label));
  }
  // For lines whose end varies, such as the date of a reception. It searches the last frame drawn,
  // as find() does.
  static bool shown_starting(std::string_view prefix) {
    for (const auto& [text, rect] : ui::probe::all_last_frame())
      if (text.starts_with(prefix)) return true;
    return false;
  }
  // A save that replaces an existing file leaves this backup. The tests use its presence, and its
  // removal, to tell whether a frame saved.
  fs::path bak() const { return lib_.data_dir / "correspondants.json.bak"; }

  frames::Harness harness_;
};

TEST_F(QsoPanel, OneLetterTypedSavesOnceInThatFrameAndAnUnchangedFrameNothing) {
  qso_.current_contact.other = "F4XYZ";
  // The first save has no earlier file to back up, so the backup is still missing when the frames
  // begin.
  ASSERT_TRUE(sstv_qso::set_correspondent_call(qso_, lib_));
  const std::string previous = read(file());
  frames(3);
  EXPECT_FALSE(fs::exists(bak())) << "nothing changed, nothing saved";

  // Uses the harness directly, so the pointer stays on the field and no additional frame runs
  // between the click and the typed letter.
  ASSERT_TRUE(harness_.click_label("##name", [&] { frame(); }));
  EXPECT_FALSE(fs::exists(bak())) << "a click alone saves nothing";
  // The letter waits in ImGui's input queue until the next frame, which must both take it into the
  // field and save it.
  ImGui::GetIO().AddInputCharactersUTF8("A");
  frame();
  EXPECT_EQ(qso_.current_contact.name, "A");
  expect_file_is_memory();
  // One save: the backup is the file as it was before the frame (a second save would copy the first).
  EXPECT_EQ(read(bak()), previous);

  // With the backup removed, a save in any of the next three frames would create it again.
  fs::remove(bak());
  frames(3);
  EXPECT_FALSE(fs::exists(bak()));
  EXPECT_EQ(composer_.preview_stamp, "");
}

TEST_F(QsoPanel, ABlankCallGreysTheLookupAndTheLog) {
  // Blanks alone count as no call, though the text is not empty.
  qso_.current_contact.other = "   ";
  frames(2);
  EXPECT_FALSE(enabled("Chercher l’OM"));
  EXPECT_FALSE(enabled("Logger le QSO…"));
  EXPECT_TRUE(enabled("⚙ Logs"));
  EXPECT_TRUE(enabled("Nouveau QSO"));
  // Stays usable without a call: the refusal comes from the store function and is explained in the
  // status line.
  EXPECT_TRUE(enabled("Mémoriser"));
  // The click succeeds as far as finding the label goes; the flags checked next show that a greyed
  // button asks for nothing.
  ASSERT_TRUE(click("Chercher l’OM"));
  ASSERT_TRUE(click("Logger le QSO…"));
  EXPECT_FALSE(qso_.pending_lookup);
  EXPECT_FALSE(qso_.qso_log_requested);
  ASSERT_TRUE(click("⚙ Logs"));
  EXPECT_TRUE(qso_.log_settings_requested);

  // With a call the two buttons ask for the lookup (replacing an automatic one) and the log.
  qso_.current_contact.other = "f4abc ";
  qso_.pending_lookup = "ON4AAA";
  qso_.pending_lookup_auto = true;
  frame();
  EXPECT_TRUE(enabled("Chercher l’OM"));
  ASSERT_TRUE(click("Chercher l’OM"));
  // The request carries the trimmed upper-case call, and the cleared flag marks it as asked by the
  // user.
  EXPECT_EQ(qso_.pending_lookup, "F4ABC");
  EXPECT_FALSE(qso_.pending_lookup_auto);
  ASSERT_TRUE(click("Logger le QSO…"));
  EXPECT_TRUE(qso_.qso_log_requested);
  EXPECT_EQ(qso_.current_contact.other, "f4abc ") << "asking changes nothing in the fields";
}

TEST_F(QsoPanel, RememberStoresTheCallTrimmedInUpperCaseFirst) {
  // The same call is remembered in second place with an old name, so one click has to show the
  // replacement, the move to the front and the tidied spelling together.
  qso_.recent_contacts = {person("ON4AAA", "Jean"), person("F4ABC", "Ancien")};
  qso_.current_contact.other = "f4abc ";
  qso_.current_contact.name = "Anne";
  frame();
  ASSERT_TRUE(click("Mémoriser"));
  EXPECT_EQ(qso_.current_contact.other, "F4ABC");
  EXPECT_EQ(recent_calls(), (std::vector<std::string>{"F4ABC", "ON4AAA"}));
  EXPECT_EQ(qso_.recent_contacts[0].name, "Anne");
  EXPECT_EQ(lib_.status, "F4ABC mémorisé.");
  EXPECT_TRUE(shown("F4ABC mémorisé.")) << "the library's status line is drawn under the panel";
  expect_file_is_memory();

  // The call just stored is wiped, and the refusal must leave the remembered list as it was.
  qso_.current_contact.other = "  ";
  frame();
  ASSERT_TRUE(click("Mémoriser"));
  EXPECT_EQ(lib_.status, "Saisir l’indicatif du correspondant.");
  EXPECT_TRUE(shown("Saisir l’indicatif du correspondant."));
  EXPECT_EQ(recent_calls(), (std::vector<std::string>{"F4ABC", "ON4AAA"}));
}

TEST_F(QsoPanel, ARecallKeepsTheOwnCallsignLocatorAndTheListOrder) {
  frame();
  ASSERT_TRUE(click("##recent-correspondents"));
  EXPECT_TRUE(shown("Aucun correspondant mémorisé"));
  // A click elsewhere dismisses the list. The result is ignored because only the closing matters
  // here.
  click("##qso-panel");  // closes the list

  Contact jean = person("ON4AAA", "Jean", "57", "Liège", "JO20", "Belgique");
  Contact hans = person("DL1ABC", "Hans", "59", "Berlin", "JO62", "Allemagne");
  // The remembered entry is given another station's callsign and locator, so a recall that copied
  // the whole entry would be caught.
  hans.callsign = "XX9XX";
  hans.locator = "AA00";
  qso_.recent_contacts = {jean, hans};
  qso_.current_contact = person("", "", "595");
  own();
  frame();
  ASSERT_TRUE(click("##recent-correspondents"));
  ASSERT_TRUE(shown("ON4AAA · Jean"));
  ASSERT_TRUE(click("DL1ABC · Hans"));
  Contact expected = person("DL1ABC", "Hans", "59", "Berlin", "JO62", "Allemagne");
  expected.callsign = "F1OWN";
  expected.locator = "JN18";
  EXPECT_TRUE(records::contact_equals(qso_.current_contact, expected));
  // Unlike a received or stored call, a recalled one does not move to the front: DL1ABC stays
  // second.
  EXPECT_EQ(recent_calls(), (std::vector<std::string>{"ON4AAA", "DL1ABC"}));
  expect_file_is_memory();
  // Parses the file back to show that the recall was saved as the current correspondent, not only
  // kept in memory.
  auto stored = records::read_contact_store_map(read(file()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->current.other, "DL1ABC");
}

TEST_F(QsoPanel, ANewQsoStartsAt595AndHidesTheReceptionLine) {
  qso_.current_contact = person("F4ABC", "Anne", "57", "Paris", "JN18", "France");
  own();
  // The reception is for the current call, which is what makes the line appear before the click.
  qso_.last_reception = sstv_qso::LastReception{"F4ABC", core::now(), std::nullopt};
  frame();
  EXPECT_TRUE(shown_starting("Image reçue le "));
  ASSERT_TRUE(click("Nouveau QSO"));
  // Everything about the former correspondent goes, while the report returns to 595 and the own
  // fields stay.
  Contact expected = person("", "", "595");
  expected.callsign = "F1OWN";
  expected.locator = "JN18";
  EXPECT_TRUE(records::contact_equals(qso_.current_contact, expected));
  EXPECT_FALSE(qso_.last_reception);
  EXPECT_FALSE(shown_starting("Image reçue le "));
  expect_file_is_memory();
}

TEST_F(QsoPanel, TheProposedReportsNoteUntilANewQso) {
  frames(2);
  EXPECT_FALSE(shown_starting("Report proposé"));
  qso_.current_contact.report = "594";
  // Sets the note by hand, since the panel only displays the text it finds here.
  qso_.report_note = "Report proposé 594 : S9 au S-mètre, MER 12 dB";
  frames(2);
  EXPECT_TRUE(shown("Report proposé 594 : S9 au S-mètre, MER 12 dB"));
  ASSERT_TRUE(click("Nouveau QSO"));
  EXPECT_EQ(qso_.report_note, "");
  EXPECT_FALSE(shown_starting("Report proposé"));
}

TEST_F(QsoPanel, TheReceptionLineForTheCurrentCall) {
  // The 42 seconds do not appear in the line, which is given to the minute.
  const auto at = core::from_date_time(core::DateTime{2026, 12, 15, 9, 30, 42});
  ASSERT_TRUE(at);
  // A line without a value means that none may be drawn: the current call is another one or is
  // blank.
  struct Case {
    const char* other;
    std::optional<std::uint64_t> hz;
    std::optional<std::string> line;
  };
  const Case cases[] = {
      {"F4ABC", std::nullopt, "Image reçue le 15/12/2026 à 09:30 UTC"},
      {"F4ABC", 145'800'000, "Image reçue le 15/12/2026 à 09:30 UTC sur 145.800 MHz"},
      {" f4abc ", 144'491'600, "Image reçue le 15/12/2026 à 09:30 UTC sur 144.492 MHz"},
      {"F4ABD", 145'800'000, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.other);
    qso_.current_contact.other = k.other;
    qso_.last_reception = sstv_qso::LastReception{"F4ABC", *at, k.hz};
    frames(2);
    if (k.line) {
      EXPECT_TRUE(shown(*k.line));
      EXPECT_TRUE(frames::Harness::drew_colour(IM_COL32(120, 200, 255, 255)));
    } else {
      EXPECT_FALSE(shown_starting("Image reçue"));
    }
  }
}

TEST_F(QsoPanel, AFailedSaveOfAnEditIsShownAndTheEditStays) {
  qso_.current_contact.other = "F4XYZ";
  ASSERT_TRUE(sstv_qso::set_correspondent_call(qso_, lib_));
  const std::string previous = read(file());
  // A folder under the name of the new file makes the save fail while the existing file can still
  // be read.
  fs::create_directories(lib_.data_dir / "correspondants.json.new");
  frame();
  ASSERT_TRUE(harness_.click_label("##country", [&] { frame(); }));
  ImGui::GetIO().AddInputCharactersUTF8("F");
  frame();
  EXPECT_EQ(qso_.current_contact.country, "F");
  const std::string message = fmt::format("Enregistrement du correspondant : {}", core::errno_text(EISDIR));
  EXPECT_EQ(lib_.status, message);
  // The status was set during the frame that took the letter; one more frame draws it.
  frame();
  EXPECT_TRUE(shown(message));
  EXPECT_EQ(read(file()), previous);
}

// ---------------------------------------------------------------------------------------------
// From the air to the panel

class FskEndToEnd : public ::testing::Test, public frames::AppHarness {
 protected:
  // Starts the complete application on a folder of its own, already on the SSTV page. Automatic
  // saving is on because the test ends by checking that the picture reached the library.
  void SetUp() override {
    dir_ = test_support::make_temp_dir("quelmar-qso-e2e");
    start_app(dir_ / "ui-state.ron");
    app_->library = sstv_library::open_library(dir_ / "data");
    app_->station.callsign = "F1OWN";
    app_->station.sstv_auto_save = true;
    app_->station.callbook.auto_lookup = false;  // no lookup answer over the FSK-ID's status line
    app_->page = ui::Page::SstvWorkshop;
  }
  // Tells a worker that is still decoding to stop, which matters when a test fails half-way. The
  // application goes before the GUI it draws with, and the folder goes last.
  void TearDown() override {
    if (app_->sstv_rx.worker) app_->sstv_rx.worker->reception.stop->store(true);
    app_.reset();
    gui_.reset();
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

// A Robot 36 picture followed by the FSK ID of F4XYZ, as the transmit chain makes them for a station
// whose profile asks for it, decoded from a WAV file by the real receive worker.
TEST_F(FskEndToEnd, ARecordedFskIdBecomesTheCorrespondent) {
  const auto& mode = rx_fixtures::mode_named("Robot 36");
  std::atomic<bool> cancel{false};
  auto signal = sstv_tx::generate(rx_fixtures::smooth_card(mode.width, mode.height), mode, 48000, cancel);
  ASSERT_TRUE(signal) << signal.error();
  station::Station sender;
  // Written in lower case on purpose: the transmit side has to send it in capitals, as the receive
  // side refuses lower-case calls.
  sender.callsign = "f4xyz";
  sender.sstv_fsk_id = true;
  // Without the Morse identification, the FSK ID is the only thing appended after the picture.
  sender.sstv_cw_id = false;
  const auto id = sstv_tx_ui::identification_options(sender);
  ASSERT_EQ(id.fsk_callsign, "F4XYZ");
  sstv_tx::append_identification(*signal, id);
  // At 48,000 samples per second, 24,000 zeros are half a second of silence; the same amount is
  // added after the signal.
  std::vector<float> audio(24000, 0.0f);
  audio.insert(audio.end(), signal->samples->begin(), signal->samples->end());
  audio.resize(audio.size() + 24000, 0.0f);
  *signal->samples = std::move(audio);
  const fs::path wav = dir_ / "robot36-f4xyz.wav";
  ASSERT_TRUE(sstv_tx::write_wav(wav, *signal, 0.8f));

  frame();
  // The receive chain is given the path of the WAV file in place of a sound device.
  sstv_reception::start_sstv_rx(app_->sstv_rx, app_->library, app_->station, wav.string(), std::nullopt);
  const auto& lib = app_->library;
  const auto& qso = app_->qso;
  // The frames run inside the wait because they carry the worker's results into the application.
  // Both conditions are needed: the worker must have ended and the call must have reached the
  // panel.
  ASSERT_TRUE(rx_fixture::eventually(
      [&] {
        frame();
        return !app_->sstv_rx.running() && qso.current_contact.other == "F4XYZ";
      },
      120s));
  // Draws the final state once more, so the status line looked up below belongs to the last frame.
  frame();

  EXPECT_EQ(lib.status, "FSK-ID reçu : F4XYZ");
  // The automatic lookup it asked for is taken by the frame, and dropped: automatic lookups are off.
  EXPECT_FALSE(qso.pending_lookup);
  EXPECT_FALSE(app_->lookup_job);
  EXPECT_EQ(qso.current_contact.report, "595");
  EXPECT_EQ(qso.current_contact.callsign, "F1OWN") << "filled from the profile by the workbench";
  auto stored = records::read_contact_store_map(read(lib.data_dir / "correspondants.json"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->current.other, "F4XYZ");
  ASSERT_FALSE(stored->recent.empty());
  EXPECT_EQ(stored->recent[0].other, "F4XYZ");
  // The panel is on the SSTV page with its fields and the status line.
  EXPECT_TRUE(find("##call"));
  EXPECT_TRUE(find("FSK-ID reçu : F4XYZ"));
  EXPECT_FALSE(lib.entries.empty()) << "the picture itself was stored";
}

}  // namespace
