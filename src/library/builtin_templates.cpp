/*
 * Builds the preset templates in memory, as a new list for each caller. Eight come from a constant
 * table whose rows share one three-line layout; the ninth is put together by hand from a banner, a
 * picture frame and two text layers. Both kinds start from the same base, which sets the size, the
 * colour and a group guessed from id and name. Placeholders in braces stay in the texts as they
 * are.
 */
#include "library/builtin_templates.hpp"

#include "library/template_store.hpp"

namespace sstv_composer {

namespace {

using records::Color;
using records::TextLayer;

TextLayer layer(std::string text, float x, float y, float size, Color color) {
  TextLayer l;
  l.text = std::move(text);
  l.x = x;
  l.y = y;
  l.size = size;
  l.color = color;
  return l;
}

struct Row {
  const char* id;
  const char* name;
  Color color;
  // Top, middle and bottom line. All three become std::string, so none may be left null.
  const char* texts[3];
};

// The returned list keeps this order, so "cq" has to stay the first row.
constexpr Row kRows[] = {
    {"cq", "Appel CQ", {16, 65, 87}, {"CQ SSTV", "{MYCALL}", "{LOCATOR}  •  {UTC}"}},
    {"qso", "Réponse QSO", {51, 41, 83}, {"{CALL} de {MYCALL}", "RST {RST}", "Merci {NAME} • {LOCATOR}"}},
    {"73", "Salutations 73", {29, 73, 57}, {"73 {CALL}", "À bientôt !", "{MYCALL} • {LOCATOR}"}},
    {"sat", "Réception satellite", {26, 44, 88}, {"SSTV SATELLITE", "{MYCALL}", "{LOCATOR} • {UTC}"}},
    {"cq-photo", "CQ avec photo", {16, 65, 87}, {"CQ CQ SSTV", "DE {MYCALL}", "PSE K • {LOCATOR}"}},
    {"qso-report", "Réponse et report", {51, 41, 83}, {"{CALL} DE {MYCALL}", "RSV {RST}", "TNX QSO {NAME}"}},
    {"infos-station", "Infos station", {26, 44, 88}, {"STATION {MYCALL}", "QTH {LOCATOR}", "{UTC} • SSTV"}},
    {"73-final", "Fin de QSO", {29, 73, 57}, {"TNX {CALL}", "73 DE {MYCALL}", "À bientôt en SSTV !"}},
};

records::Template base(std::string id, std::string name, Color color) {
  records::Template t;
  // Has to run before the moves below, which leave id and name without a dependable value.
  t.group = sstv_library::guess_template_group(id, name);
  t.id = std::move(id);
  t.name = std::move(name);
  t.width = 320;
  t.height = 256;
  t.color = color;
  return t;
}

}  // namespace

// The frame ends at 0.52 + 0.42 = 0.94 across and 0.30 + 0.42 = 0.72 down, which leaves the last
// text of the reply preset, at y = 0.84, below it.
records::PictureFrame reply_picture_frame() {
  records::PictureFrame frame;
  frame.x = 0.52f;
  frame.y = 0.30f;
  frame.width = 0.42f;
  frame.height = 0.42f;
  frame.border = {235, 235, 235};
  frame.border_width = 3.0f;
  frame.fit = records::ImageFit::Stretch;
  return frame;
}

std::vector<records::Template> builtin_templates() {
  std::vector<records::Template> out;
  // The eight table rows plus the reply preset.
  out.reserve(9);
  for (const Row& row : kRows) {
    records::Template t = base(row.id, row.name, row.color);
    t.layers = {layer(row.texts[0], 0.04f, 0.06f, 26.0f, {255, 255, 255}),
                layer(row.texts[1], 0.04f, 0.70f, 30.0f, {255, 223, 123}),
                layer(row.texts[2], 0.04f, 0.90f, 13.0f, {255, 255, 255})};
    out.push_back(std::move(t));
  }

  records::Template reply = base("reply-picture", "Réponse avec son image", {40, 40, 52});
  records::Banner banner;
  banner.text = "{CALL} de {MYCALL}";
  banner.x = 0.0f;
  banner.y = 0.0f;
  banner.width = 1.0f;
  banner.height = 0.13f;
  banner.opacity = 0.9f;
  banner.size = 22.0f;
  banner.align = records::TextAlign::Center;
  banner.font = records::TextFont::Sans;
  banner.color = {20, 40, 160};
  banner.text_color = {255, 255, 255};
  reply.banners.push_back(std::move(banner));
  reply.frames.push_back(reply_picture_frame());
  reply.layers = {layer("{RST}", 0.06f, 0.32f, 40.0f, {255, 60, 60}),
                  layer("TNX QSO {NAME}", 0.04f, 0.84f, 20.0f, {120, 255, 120})};
  out.push_back(std::move(reply));
  return out;
}

}  // namespace sstv_composer
