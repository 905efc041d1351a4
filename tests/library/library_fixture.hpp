// Shared pieces of the library tests: those of the picture tests, a GUI context without a window,
// sidecars and contacts.
#pragma once

#include "image/image_fixture.hpp"

namespace library_test {

namespace fs = std::filesystem;
using image_test::fixture;
using image_test::pattern;
using image_test::read;
using image_test::TempDir;
using image_test::write;

}  // namespace library_test

#include "library/library.hpp"
#include "library/library_state.hpp"
#include "records/contact.hpp"
#include "records/entry.hpp"
#include "ui/gui.hpp"

namespace library_test {

// A GUI context without a window: textures are only recorded.
struct Gui {
  ui::RecordingTextures textures;
  ui::GuiContext context{ui::RepaintHandle(), textures, nullptr};
};

inline records::Entry sidecar(std::string id, std::string mode = "Martin 1") {
  records::Entry e;
  e.id = std::move(id);
  e.title = "Martin 1 · Complète";
  e.date = "2025-03-14 11:15:00";
  e.mode = std::move(mode);
  e.width = 4;
  e.height = 3;
  e.lines = 3;
  e.complete = true;
  return e;
}

inline records::Contact contact(std::string other, std::string name = "") {
  records::Contact c;
  c.other = std::move(other);
  c.name = std::move(name);
  c.report = "59";
  return c;
}

}  // namespace library_test
