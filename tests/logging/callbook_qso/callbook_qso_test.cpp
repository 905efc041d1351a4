// A lookup's outcome, from its worker over the channel, folded into the workbench's correspondent:
// one started by a received callsign fills only empty fields, one the user asked for replaces typed
// fields with the answer's non-empty values; a failure only reports.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "composer/sstv_composer.hpp"
#include "library/library_state.hpp"
#include "logging/callbook.hpp"
#include "support/http_server.hpp"
#include "support/process.hpp"
#include "workbench/qso_context.hpp"
#include "workbench/sstv_qso.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

class CallbookIntoQso : public ::testing::Test {
 protected:
  void SetUp() override {
    http::set_loopback_only(true);
    ASSERT_TRUE(server_.running());
    dir_ = test_support::make_temp_dir("quelmar-callbook-qso");
    lib_.data_dir = dir_ / "donnees";
    qso_.current_contact.callsign = "F1OWN";
    setup_.endpoints.timeout = 5s;
    for (std::string* host : {&setup_.endpoints.qrz_xml, &setup_.endpoints.hamqth, &setup_.endpoints.hamdb,
                              &setup_.endpoints.callook, &setup_.endpoints.qrz_pages, &setup_.endpoints.qrzcq})
      *host = server_.url();
    server_.answer("/v1/Q1ABC/json/QuelmarMorvo",
                   {.body = R"({"hamdb":{"callsign":{"call":"Q1ABC","status":"A","fname":"ANN","addr2":"Boston",
                                "grid":"fn42","country":"United States"},"messages":{"status":"OK"}}})"});
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The lookup of `call` on its worker, its outcome applied as the frame would.
  void look_up(const std::string& call, bool asked_by_user) {
    auto [tx, rx] = core::make_channel<callbook::LookupOutcome>();
    std::thread(callbook::lookup_thread, call, station::Credentials{}, std::uint16_t{2237}, std::move(tx), setup_)
        .join();
    auto outcome = rx.try_recv();
    ASSERT_TRUE(outcome);
    sstv_qso::apply_callbook_result(qso_, lib_, composer_, call, *outcome, asked_by_user);
  }

  test_support::HttpServer server_;
  callbook::LookupSetup setup_;
  fs::path dir_;
  sstv_library::LibraryState lib_;
  sstv_composer::ComposerState composer_;
  sstv_qso::QsoContext qso_;
};

}  // namespace

TEST_F(CallbookIntoQso, AutomaticFillsEmptyFieldsExplicitCorrects) {
  // A received call asks for an automatic lookup; the operator has already typed a town.
  sstv_qso::on_fsk_id(qso_, lib_, composer_, "Q1ABC");
  ASSERT_EQ(qso_.pending_lookup, "Q1ABC");
  ASSERT_TRUE(qso_.pending_lookup_auto);
  qso_.current_contact.qth = "Paris";
  look_up(*qso_.pending_lookup, !qso_.pending_lookup_auto);
  const auto& c = qso_.current_contact;
  EXPECT_EQ(c.name, "Ann");
  EXPECT_EQ(c.qth, "Paris");
  EXPECT_EQ(c.dx_locator, "FN42");
  EXPECT_EQ(c.country, "United States");
  EXPECT_EQ(lib_.status, "Q1ABC trouvé (HamDB) : Ann FN42");
  EXPECT_TRUE(fs::exists(lib_.data_dir / "correspondants.json"));

  // The operator asks: the typed town and name give way to the answer.
  qso_.current_contact.name = "Anne-Marie";
  look_up("Q1ABC", true);
  EXPECT_EQ(c.name, "Ann");
  EXPECT_EQ(c.qth, "Boston");

  // Nothing found: the contact stays, the status says why.
  server_.answer("/v1/Q1ABC/json/QuelmarMorvo", {.status = 404});
  look_up("Q1ABC", true);
  EXPECT_EQ(c.name, "Ann");
  EXPECT_TRUE(lib_.status.starts_with("Recherche de Q1ABC : HamDB : erreur HTTP 404")) << lib_.status;
}
