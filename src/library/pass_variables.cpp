#include "library/pass_variables.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace sstv_library {

PassTexts pass_texts(const records::PassLink& pass) {
  PassTexts texts{pass.satellite, fmt::format("{}", pass.orbit), ""};
  const double highest = std::fmax(pass.elevation_start, pass.elevation_end);  // NaN gives way
  if (std::isfinite(highest)) texts.elev = fmt::format("{}°", std::lround(highest));
  return texts;
}

void refresh_pass_variables(Library& library) {
  const records::PassLink* source = nullptr;
  if (const auto& chosen = library.composer.correspondent_picture) {
    const auto entry = std::find_if(library.entries.begin(), library.entries.end(),
                                    [&](const records::Entry& e) { return e.id == chosen->first; });
    if (entry != library.entries.end() && entry->pass) source = &*entry->pass;
  }
  if (!source && library.pass_context) source = &*library.pass_context;
  const PassTexts texts = source ? pass_texts(*source) : PassTexts{};

  auto& contact = library.current_contact;
  if (PassTexts{contact.sat, contact.orbit, contact.elev} == texts) return;
  contact.sat = texts.sat;
  contact.orbit = texts.orbit;
  contact.elev = texts.elev;
  library.composer.preview_stamp.clear();
}

}  // namespace sstv_library
