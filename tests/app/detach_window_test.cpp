// Detachable panels as real windows: the small test program on the native shell, under a private X
// server. Its dump file tells where its items are and what its panels hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "app_window.hpp"
#include "ui/detachable_window.hpp"
#include "ui/gui.hpp"
#include "ui/storage.hpp"

using namespace ui;

using namespace std::chrono_literals;

namespace {

constexpr float kZoom = 1.25f;
const std::string kMainTitle = "Quelmar · essai des fenêtres séparées";
const std::string kGallery = "Quelmar · Galerie · images reçues (History)";
const std::string kPhotos = "Quelmar · Galerie · photos et téléchargements (RERO)";
constexpr std::uint32_t kFill = 0x090E19;

struct Place {
  std::string where;  // "main" or "separate"
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  int px() const { return static_cast<int>((x0 + x1) / 2 * kZoom); }
  int py() const { return static_cast<int>((y0 + y1) / 2 * kZoom); }
};

struct Dump {
  long frames = 0;
  bool gallery_open = false, photos_open = false;
  std::map<std::string, std::string> texts;
  std::map<std::string, Place> places;
};

std::optional<Dump> read_dump(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  Dump d;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string word;
    s >> word;
    if (word == "frames")
      s >> d.frames;
    else if (word == "open")
      s >> d.gallery_open >> d.photos_open;
    else if (word.rfind("text-", 0) == 0) {
      std::string rest;
      std::getline(s, rest);
      d.texts[word.substr(5)] = rest.empty() ? "" : rest.substr(1);
    } else if (word == "place") {
      std::string name, key;
      s >> name;
      if (name == "detach" || name == "dock") {
        s >> key;
        name += " " + key;
      }
      Place p;
      s >> p.where >> p.x0 >> p.y0 >> p.x1 >> p.y1;
      d.places[name] = p;
    }
  }
  return d;
}

// The fixture's display and data folder; the small program in place of Quelmar.
class DetachWindow : public app_window::AppWindow {};

class DetachRun {
 public:
  // `start` runs a program on the test's display with these variables, its output in that log.
  using Start = std::function<test_support::Process(const std::map<std::string, std::string>&, const std::string&)>;
  DetachRun(const Start& start, const std::string& data) : data_(data), dump_(data + "/dump.txt") {
    std::filesystem::remove(dump_);
    app_ = start({{"DETACH_APP_DATA", data}, {"DETACH_APP_DUMP", dump_}, {"DETACH_APP_ZOOM", "1.25"}},
                 data + "/detach.log");
  }
  test_support::Process& process() { return app_; }
  // Waits until the dump satisfies `ready`; returns the last dump read.
  template <class F>
  Dump until(F&& ready, std::chrono::milliseconds timeout = 20s) {
    Dump last;
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (auto d = read_dump(dump_)) {
        last = *d;
        if (ready(last)) break;
      }
      std::this_thread::sleep_for(100ms);
    }
    return last;
  }

 private:
  std::string data_, dump_;
  test_support::Process app_;
};

// Waits until no mapped window has this title.
bool gone(test_support::XConnection& conn, const std::string& title) {
  for (int i = 0; i < 100; ++i) {
    if (!conn.find_window(title, 100)) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

void click_in(test_support::XConnection& conn, unsigned long window, const Place& p) {
  conn.focus(window);
  conn.click(window, p.px(), p.py());
}

std::map<std::string, std::string> stored_memory(const std::string& data) {
  ui::Storage storage(std::filesystem::path(data) / "ui-state.ron");
  const auto text = storage.get_string(ui::kGuiMemoryKey);
  return text ? ui::parse_memory(*text) : std::map<std::string, std::string>{};
}

}  // namespace

TEST_F(DetachWindow, PanelsBecomeWindowsOfTheirOwnAndStaySoAcrossARestart) {
  ASSERT_NO_FATAL_FAILURE(start_display());
  const std::string data = make_data();
  auto& conn = *conn_;
  const DetachRun::Start start = [this](const std::map<std::string, std::string>& env, const std::string& log) {
    return spawn_on_display({DETACH_APP}, env, log);
  };
  const std::string gallery_key = ui::detached_memory_key("rx-gallery-window");
  const std::string photos_key = ui::detached_memory_key("photos-gallery-window");

  {
    DetachRun run(start, data);
    auto main = conn.find_window(kMainTitle);
    ASSERT_TRUE(main);
    Dump d = run.until([](const Dump& d) { return d.places.count("open-gallery"); });
    ASSERT_TRUE(d.places.count("open-gallery"));

    // Docked first; its button makes it a window of its own, 780 × 600 points at the zoom.
    click_in(conn, main->id, d.places["open-gallery"]);
    d = run.until([](const Dump& d) { return d.places.count("detach rx-gallery-window"); });
    ASSERT_TRUE(d.places.count("detach rx-gallery-window"));
    click_in(conn, main->id, d.places["detach rx-gallery-window"]);
    auto gallery = conn.find_window(kGallery);
    ASSERT_TRUE(gallery) << "fenêtre séparée introuvable";
    // Without a window manager every window opens at the origin: moved beside the main one, as the
    // user would drag it.
    conn.move(gallery->id, 900, 0);
    EXPECT_EQ(gallery->width, 975);
    EXPECT_EQ(gallery->height, 750);
    EXPECT_EQ(gallery->wm_class, "quelmar.quelmar");
    d = run.until([](const Dump& d) { return d.places.count("dock rx-gallery-window"); });
    ASSERT_TRUE(d.places.count("dock rx-gallery-window"));
    EXPECT_EQ(d.places["dock rx-gallery-window"].where, "separate");

    // The separate client area: its fill, the 12-point margin before the button, the texture.
    std::optional<test_support::Image> shot;
    for (int i = 0; i < 50; ++i) {
      shot = conn.capture(gallery->id);
      if (shot && shot->pixel(shot->width / 2, shot->height - 5) == kFill) break;
      std::this_thread::sleep_for(200ms);
    }
    ASSERT_TRUE(shot);
    test_support::write_png(std::string(QUELMAR_BINARY_DIR) + "/detach-separate.png", *shot);
    EXPECT_EQ(shot->pixel(2, 2), kFill);
    EXPECT_EQ(shot->pixel(shot->width - 3, shot->height - 3), kFill);
    const int row = d.places["dock rx-gallery-window"].py();
    int first = -1;
    for (int xp = 0; xp < shot->width && first < 0; ++xp)
      if (shot->pixel(xp, row) != kFill) first = xp;
    EXPECT_EQ(first, 15) << "marge de 12 points à la loupe 1,25";
    int top = -1;
    for (int yp = 0; yp < shot->height && top < 0; ++yp)
      if (shot->pixel(30, yp) != kFill) top = yp;
    EXPECT_EQ(top, 15);
    int magenta = 0;
    for (int yp = 0; yp < shot->height; ++yp)
      for (int xp = 0; xp < shot->width; ++xp)
        if (shot->pixel(xp, yp) == 0xFF00C8) ++magenta;
    EXPECT_GT(magenta, 64 * 160 * 0.9) << "texture absente";
    if (auto main_shot = conn.capture(main->id))
      test_support::write_png(std::string(QUELMAR_BINARY_DIR) + "/detach-main.png", *main_shot);

    // A second panel separate at the same time: a second window.
    click_in(conn, main->id, d.places["open-photos"]);
    d = run.until([](const Dump& d) { return d.places.count("detach photos-gallery-window"); });
    ASSERT_TRUE(d.places.count("detach photos-gallery-window"));
    click_in(conn, main->id, d.places["detach photos-gallery-window"]);
    auto photos = conn.find_window(kPhotos);
    ASSERT_TRUE(photos);
    conn.move(photos->id, 900, 620);
    EXPECT_EQ(photos->width, 700);
    EXPECT_EQ(photos->height, 575);
    EXPECT_TRUE(conn.find_window(kGallery, 1000));

    // Keys typed in a separate window reach only its panel.
    d = run.until([](const Dump& d) {
      return d.places.count("photos-field") && d.places.at("photos-field").where == "separate";
    });
    ASSERT_EQ(d.places["photos-field"].where, "separate");
    click_in(conn, photos->id, d.places["photos-field"]);
    std::this_thread::sleep_for(300ms);
    conn.key(photos->id, "a");
    conn.key(photos->id, "b");
    d = run.until([](const Dump& d) { return d.texts.count("photos") && d.texts.at("photos") == "ab"; });
    EXPECT_EQ(d.texts["photos"], "ab");
    EXPECT_EQ(d.texts["gallery"], "");
    EXPECT_EQ(d.texts["main"], "");

    // Idle with separate windows open: about one frame a second.
    std::this_thread::sleep_for(1500ms);
    const long before = run.until([](const Dump&) { return true; }).frames;
    std::this_thread::sleep_for(4s);
    const long idle = run.until([](const Dump&) { return true; }).frames - before;
    EXPECT_GE(idle, 2);
    EXPECT_LE(idle, 12);

    // Its close request closes only that panel; reopened, it is separate again.
    ASSERT_TRUE(conn.request_close(gallery->id));
    EXPECT_TRUE(gone(conn, kGallery));
    d = run.until([](const Dump& d) { return !d.gallery_open; });
    EXPECT_FALSE(d.gallery_open);
    EXPECT_TRUE(d.photos_open);
    EXPECT_TRUE(conn.find_window(kPhotos, 1000));
    EXPECT_TRUE(run.process().running());
    click_in(conn, main->id, d.places["open-gallery"]);
    gallery = conn.find_window(kGallery);
    ASSERT_TRUE(gallery) << "rouverte, la galerie revient en fenêtre séparée";
    conn.move(gallery->id, 900, 0);

    // Back inside the main window.
    d = run.until([](const Dump& d) { return d.places.count("dock rx-gallery-window"); });
    std::this_thread::sleep_for(300ms);
    click_in(conn, gallery->id, d.places["dock rx-gallery-window"]);
    EXPECT_TRUE(gone(conn, kGallery));
    d = run.until([](const Dump& d) {
      return d.places.count("detach rx-gallery-window") && d.places.at("detach rx-gallery-window").where == "main";
    });
    EXPECT_EQ(d.places["detach rx-gallery-window"].where, "main");

    // Closing the main window with a separate one open ends the program cleanly, and it saves.
    ASSERT_TRUE(conn.request_close(main->id));
    const auto status = run.process().wait_for(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(gone(conn, kPhotos));
    const auto memory = stored_memory(data);
    EXPECT_EQ(memory.count(photos_key) ? memory.at(photos_key) : "", "true");
    EXPECT_EQ(memory.count(gallery_key) ? memory.at(gallery_key) : "", "false");
  }

  // After a restart on the same data, the photos panel opens straight as a separate window.
  {
    DetachRun run(start, data);
    auto main = conn.find_window(kMainTitle);
    ASSERT_TRUE(main);
    Dump d = run.until([](const Dump& d) { return d.places.count("open-photos"); });
    click_in(conn, main->id, d.places["open-photos"]);
    auto photos = conn.find_window(kPhotos);
    ASSERT_TRUE(photos);
    conn.move(photos->id, 900, 620);
    click_in(conn, main->id, d.places["open-gallery"]);
    d = run.until([](const Dump& d) { return d.places.count("detach rx-gallery-window"); });
    EXPECT_EQ(d.places["detach rx-gallery-window"].where, "main");
    ASSERT_TRUE(conn.request_close(main->id));
    const auto status = run.process().wait_for(20s);
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, 0);
  }
}
