// The release announcement in the real program under a private X server: the start-up check reaches
// a loopback release API, the box shows at the bottom right (photographed), "Voir la page" hands the
// address to the desktop's opener (a fake one first on PATH), "Plus tard" puts the box away.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "app_window.hpp"
#include "support/http_server.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 1360;
constexpr int kHeight = 900;

class UpdateWindow : public app_window::AppWindow {
 protected:
  void SetUp() override {
    make_data();
    server_.answer("/repos/Morvo/Quelmar/releases/latest", {.body = R"({"tag_name": "v0.48.0", "name": "Quelmar 0.48",
                      "body": "Réception LRPT plus rapide\n\nNouvelle carte des passages\nCorrections",
                      "html_url": "https://example.org/Morvo/Quelmar/releases/v0.48.0",
                      "assets": [{"name": "Quelmar-Setup-0.48.0.exe",
                                  "browser_download_url": "https://example.org/Quelmar-Setup-0.48.0.exe"}]})"});
    server_.answer("/repos/Morvo/Quelmar/releases?per_page=100", {.body = "[]"});
    fs::create_directories(data_ + "/bin");
    std::ofstream(data_ + "/bin/xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << data_ << "/opened'\n";
    fs::permissions(data_ + "/bin/xdg-open", fs::perms::owner_all);
    const std::string path = data_ + "/bin:" + (std::getenv("PATH") ? std::getenv("PATH") : "");
    launch({{"QUELMAR_DATA_DIR", data_ + "/donnees"},
            {"PATH", path},
            {"QUELMAR_TEST_RELEASES_API", server_.url()},
            {"QUELMAR_TEST_CA_FILE", certificates().ca_file}},
           kWidth, kHeight);
  }
  std::string opened() const {
    std::ifstream in(data_ + "/opened");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  static const test_support::TestCertificates& certificates() {
    static const auto certs = test_support::TestCertificates::make();
    if (!certs) ADD_FAILURE() << "openssl could not make the test certificates";
    return *certs;
  }

  test_support::HttpServer server_{certificates()};
};

TEST_F(UpdateWindow, AnnouncementShownOpenedAndPutOff) {
  const auto shown = layout_when(
      [](const test_support::Layout& l) { return l.find("⬆  Mise à jour disponible") && l.find("Voir la page"); });
  ASSERT_TRUE(shown) << "no announcement";
  EXPECT_TRUE(shown->find("Quelmar 0.48  (vous avez la 0.47.0)"));
  EXPECT_TRUE(shown->find("⬇  Télécharger"));
  EXPECT_EQ(server_.request_count(), 2u);
  // The box's fill left of its title, and its right edge 18 points from the window's, read from a
  // capture taken while the title stayed in place (the page may still move under a loaded machine).
  const auto pick = [](const test_support::Layout& l) { return l.find("⬆  Mise à jour disponible"); };
  test_support::Image img;
  test_support::Layout settled;
  std::optional<test_support::Placed> before;
  for (int i = 0; i < 10; ++i) {
    before = settled_place(pick);
    img = shot("update-announcement.png");
    settled = test_support::read_layout(layout_);
    const auto after = pick(settled);
    if (before && after && before->x0 == after->x0 && before->cy() == after->cy()) break;
  }
  ASSERT_TRUE(pick(settled));
  const auto title = *pick(settled);
  EXPECT_EQ(img.pixel(static_cast<int>(title.x0) - 5, static_cast<int>(title.cy())), 0x141F32u);
  EXPECT_LE(settled.find("Plus tard")->x1, kWidth - (18 + 14) * settled.zoom + 1);

  click_label("Voir la page");
  for (int i = 0; i < 100 && opened().empty(); ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(opened(), "https://example.org/Morvo/Quelmar/releases/v0.48.0\n");
  click_label("Plus tard");
  EXPECT_TRUE(layout_when([](const test_support::Layout& l) { return !l.find("⬆  Mise à jour disponible"); }));
}

}  // namespace
