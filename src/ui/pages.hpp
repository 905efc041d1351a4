// The pages of the main window and the navigation table that orders them and gives their accents.
#pragma once

#include <array>
#include <string_view>

#include <imgui.h>

namespace ui {

enum class Page : int {
  Overview = 0,
  Satellites = 1,
  SstvWorkshop = 2,
  MyStation = 3,
  RadioAudio = 4,
  Journal = 5,
  WeatherWorkshop = 6,
  DrmWorkshop = 7,
  TurboWorkshop = 8,
};

struct NavPage {
  std::string_view icon;
  std::string_view label;
  Page page;
  ImU32 accent;
};

// Navigation order (not the numeric order of Page).
inline constexpr std::array<NavPage, 9> NAV_PAGES = {{
    {"🏠", "Vue d’ensemble", Page::Overview, IM_COL32(70, 211, 211, 255)},
    {"📡", "Satellites & Doppler", Page::Satellites, IM_COL32(244, 184, 72, 255)},
    {"🎨", "Atelier SSTV", Page::SstvWorkshop, IM_COL32(240, 98, 172, 255)},
    {"📶", "Atelier DRM", Page::DrmWorkshop, IM_COL32(64, 224, 160, 255)},
    {"⚡", "Atelier Turbo", Page::TurboWorkshop, IM_COL32(255, 214, 64, 255)},
    {"☁", "Atelier météo sat", Page::WeatherWorkshop, IM_COL32(92, 172, 255, 255)},
    {"👤", "Ma station", Page::MyStation, IM_COL32(110, 212, 126, 255)},
    {"📻", "Radio & audio", Page::RadioAudio, IM_COL32(255, 142, 72, 255)},
    {"📜", "Journal", Page::Journal, IM_COL32(166, 136, 255, 255)},
}};

inline constexpr ImU32 kDefaultAccent = IM_COL32(70, 211, 211, 255);

// The accent of a page; a value outside 0..8 has the default accent.
constexpr ImU32 page_accent_of(Page page) {
  for (const auto& e : NAV_PAGES)
    if (e.page == page) return e.accent;
  return kDefaultAccent;
}

}  // namespace ui
