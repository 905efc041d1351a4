/*
 * Writes the French mail for a received picture and has it opened. mail_parts only builds texts
 * from the entry; mail_text passes them with the picture to share::mail_picture and turns the
 * outcome, good or bad, into one status line.
 */
#include "library/mail_text.hpp"

#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "core/text.hpp"
#include "library/share.hpp"
#include "platform/desktop.hpp"

namespace sstv_library {

MailText mail_parts(std::string_view callsign_text, const records::Entry& entry) {
  const std::string callsign(core::trim(callsign_text));
  MailText m;
  m.subject = "Image SSTV reçue";
  if (!callsign.empty()) m.subject += " par " + callsign;
  std::vector<std::string> lines = {
      "Bonjour,", "",
      fmt::format("Voici l’image SSTV reçue le {} ({}, {} × {}).", entry.date, entry.mode, entry.width, entry.height)};
  if (entry.pass) {
    // Elevations are rounded to whole degrees, halves away from zero: 12.5 is shown as 13°.
    const auto& p = *entry.pass;
    lines.push_back(fmt::format("Passage : {} · orbite {} · él. {}° → {}°", p.satellite, p.orbit,
                                std::lround(p.elevation_start), std::lround(p.elevation_end)));
  }
  // A note made only of blanks adds no line.
  if (const auto note = core::trim(entry.note); !note.empty()) lines.emplace_back(note);
  lines.emplace_back("");
  lines.push_back(callsign.empty() ? "73" : "73 de " + callsign);
  m.body = core::join(lines, "\n");
  m.file_name = "SSTV-";
  // Spaces and colons become hyphens, so 14:03 gives 14-03; no extension is added here.
  for (const char c : entry.date) m.file_name += (c == ' ' || c == ':') ? '-' : c;
  return m;
}

std::string mail_text(const Library& lib, std::string_view callsign, const sstv::RgbPicture& picture,
                      const records::Entry& entry) {
  const auto m = mail_parts(callsign, entry);
  auto path = share::mail_picture(lib.data_dir, picture, m.file_name, m.subject, m.body);
  if (!path) return path.error();
  return fmt::format("Mail ouvert : coller l’image avec Ctrl+V, ou joindre le fichier {} ({}).", path->string(),
                     desktop::kFileShownNote);
}

}  // namespace sstv_library
