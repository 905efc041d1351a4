// Step 4 of the poll: each received object saved, joined or reported, with its history line.
#include <algorithm>
#include <new>

#include <fmt/format.h>

#include "core/text.hpp"
#include "image/image_export.hpp"
#include "modem/drm_picture.hpp"
#include "radio/voice.hpp"
#include "workshop/drm_workshop.hpp"
#include "workshop/received_view.hpp"
#include "workshop/rx_objects.hpp"
#include "workshop/tx_prepare.hpp"

namespace drm_workshop {

namespace {

// A clock set on the workshop governs the stamps in file names and history lines alike; without
// one the system time is used.
core::TimePoint clock_now(const DrmWorkshop& w) { return w.clock ? w.clock() : core::now(); }

// Rounds up to units of 1024 bytes: 1 byte gives 1, 1025 give 2, and only an empty object gives 0.
std::string ko(std::size_t bytes) { return fmt::format("{}", (bytes + 1023) / 1024); }

// Mode 1 with qam 2 reads "DRM B QAM64". The indices are checked before the tables are read: an
// unknown mode leaves its letter out, an unknown order shows "?".
std::string picture_description(const DrmRxStatus& status) {
  static constexpr std::string_view letters[] = {"A", "B", "E"};
  static constexpr std::string_view orders[] = {"4", "16", "64"};
  std::string text = fmt::format("DRM {} QAM{}", status.mode < 3 ? letters[status.mode] : "",
                                 status.qam < 3 ? orders[status.qam] : "?");
  if (!status.label.empty()) text += fmt::format(" · {}", status.label);
  return text;
}

std::string join_numbers(const std::vector<unsigned>& numbers) {
  std::vector<std::string> texts;
  texts.reserve(numbers.size());
  for (const unsigned n : numbers) texts.push_back(std::to_string(n));
  return core::join(texts, ", ");
}

// Stores one part, then tries to rebuild the whole file from the parts folder. The part has to be
// written before the folder is read, or it would be missing from its own check. A part that cannot
// be written leaves no trace in the history or in `received_parts`.
void take_part(DrmWorkshop& w, const drm_mot::MotObject& object, const PartName& part, const DrmRxStatus& status,
               const std::string& sender) {
  const fs::path& received = w.folders.received.folder;
  const fs::path parts = received / std::string(kPartsFolder);
  // The two reads below search by the same sender, so parts of one base from different stations
  // are not mixed.
  const std::string stored = part_file_name(sender, object.name);
  if (auto written = write_received(parts, stored, object.bytes); !written) {
    w.rx_text =
        fmt::format("Partie {} de {} reçue, enregistrement impossible : {}", part.number, part.base, written.error());
    return;
  }
  append_history(w, received, status, object.name, fmt::format("{}/{}", kPartsFolder, stored));
  // Keyed by base, then by number: a part received again replaces its size instead of adding an
  // entry.
  w.received_parts[part.base][part.number] = object.bytes.size();

  const std::vector<unsigned> present = present_parts(parts, sender, part.base);
  const PartsRead read = read_parts(parts, sender, part.base);
  if (!read.complete) {
    w.rx_text =
        fmt::format("Partie {} de {} reçue · parties présentes : {}.", part.number, part.base, join_numbers(present));
    return;
  }
  std::vector<std::uint8_t> joined;
  // The file is the plain concatenation of the parts, in the order `read_parts` returns them.
  for (const std::string& bytes : read.bytes) joined.insert(joined.end(), bytes.begin(), bytes.end());
  // The base is a safe ASCII name (a part name's rule); the stamp and the sender are too.
  const std::string joined_name =
      fmt::format("{}_{}_{}", core::format_time(core::to_local(clock_now(w)), "%Y%m%d-%H%M%S"), sender, part.base);
  if (auto written = write_received(received, joined_name, joined); !written) {
    w.rx_text = fmt::format("Parties de {} complètes, fichier impossible à écrire : {}", part.base, written.error());
    return;
  }
  append_history(w, received, status, part.base, joined_name);
  // Marked as done only once the joined file is written and has its history line.
  w.parts_done.insert(part.base);
  // The parts joined, not every present one: parts left by an earlier cut beyond the last are not in the file.
  w.rx_text = fmt::format("📦 Fichier recollé : {} ({} Ko, {} parties) dans le dossier des réceptions.", part.base,
                          ko(joined.size()), read.bytes.size());
}

// A picture too big for memory counts as no picture, so `take_object` goes on and keeps it as an
// ordinary file. Other exceptions pass through.
std::optional<sstv::RgbPicture> decode_quietly(const drm_mot::MotObject& object) {
  try {
    return drm_picture::decode_picture(object.name, object.bytes);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

// Sorts an object by trying in turn a part name, a voice message, a decodable picture and, failing
// these, a plain file. Parts leave first because they go to their own folder; everything else is
// saved under its received name before its kind is known.
void take_object(DrmWorkshop& w, ui::GuiContext& ctx, const drm_mot::MotObject& object, const DrmRxStatus& status) {
  const ObjectNames names = object_names(object.name, status.label, core::to_local(clock_now(w)));
  if (const auto part = parse_part_name(object.name)) {
    take_part(w, object, *part, status, names.sender);
    return;
  }
  const fs::path& received = w.folders.received.folder;
  // The result is kept rather than acted on at once: a voice message or plain file that could not
  // be saved ends there, but a picture can still be shown from memory.
  const core::Status written = write_received(received, names.saved_name, object.bytes);

  if (is_voice_message(object.bytes)) {
    if (!written) {
      w.rx_text = fmt::format("Message vocal reçu, enregistrement impossible : {}", written.error());
      return;
    }
    append_history(w, received, status, object.name, names.saved_name);
    w.last_voice_message = received / names.saved_name;
    // A message whose length cannot be read is announced with 0 s.
    const float seconds = voice::message_seconds(object.bytes).value_or(0.0f);
    w.rx_text =
        fmt::format("🎤 Message vocal reçu de {} ({:.0f} s).", status.label.empty() ? "?" : status.label, seconds);
    return;
  }

  const std::optional<sstv::RgbPicture> picture = decode_quietly(object);
  if (!picture) {
    if (!written) {
      w.rx_text = fmt::format("Fichier DRM reçu, enregistrement impossible : {}", written.error());
      return;
    }
    append_history(w, received, status, object.name, names.saved_name);
    w.rx_text = fmt::format("Fichier reçu : {} ({} Ko), rangé dans le dossier des réceptions (Historique › Ouvrir).",
                            object.name, ko(object.bytes.size()));
    return;
  }

  const std::string preview_name = names.saved_stem + ".png";
  // The lambda folds two possible failures, encoding the PNG and writing it, into one status.
  core::Status preview = [&]() -> core::Status {
    auto png =
        sstv_library::encode_png(static_cast<int>(picture->width), static_cast<int>(picture->height), picture->rgb);
    if (!png) return core::fail(png.error());
    return write_received(received, preview_name,
                          std::span(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()));
  }();
  // There is one status line, so a failed save of the object hides a failed preview. Neither
  // failure returns: the picture is counted and shown from its decoded pixels.
  if (!written)
    w.rx_text = fmt::format("Image DRM reçue, enregistrement impossible : {}", written.error());
  else if (!preview)
    w.rx_text = fmt::format("Image DRM reçue, aperçu impossible : {}", preview.error());
  else
    w.rx_text = fmt::format("Image DRM reçue : {} ({}).", object.name, picture_description(status));
  ++w.pictures_received;
  w.picture_mer = status.mer_db;
  // The history names the PNG preview, not the object as received, because the history buttons
  // choose the viewer by the ".png" ending. The line must be added before `show_picture_view`,
  // which looks up the details by that file name.
  append_history(w, received, status, object.name, preview_name);
  w.folders.received.refresh();
  // Set after the refresh, so that the new picture ends up as the selected one.
  w.folders.received.current = received / preview_name;
  show_picture_view(w, ctx, received / preview_name, *picture);
}

}  // namespace

void append_history(DrmWorkshop& w, const fs::path& received_folder, const DrmRxStatus& status, std::string file,
                    std::string png) {
  // The cache must be filled before the new line reaches the file. Read afterwards, it would
  // already hold the line, and the push below would add it twice.
  if (!w.history) w.history = read_history(received_folder);
  // A recording decoded from a file was not heard on the current frequency.
  const bool from_file = w.rx && !w.rx->live;
  records::Reception line =
      reception_line(status, from_file ? std::nullopt : w.rx_frequency, std::move(file), std::move(png), clock_now(w));
  // Written to the file first, since the push moves the contents out of `line`.
  append_history_line(received_folder, line);
  w.history->push_back(std::move(line));
}

// Each workshop takes only messages of its own kind: turbo data present for the Turbo one, absent
// for the other, and a mismatch is dropped without a status. The `kBsrName` object is picked out
// by name before `take_object`, which would otherwise save it as a received file.
void take_rx_message(DrmWorkshop& w, ui::GuiContext& ctx, DrmRxMessage message) {
  if (message.status.turbo.has_value() != w.turbo) return;
  if (message.object.name == kBsrName) {
    take_received_bsr(w, message.status.label, message.object.bytes);
    return;
  }
  take_object(w, ctx, message.object, message.status);
}

}  // namespace drm_workshop
