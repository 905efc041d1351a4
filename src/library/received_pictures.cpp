/*
 * Turns a decoded SSTV picture into a stored gallery entry. The calls nest: the automatic save
 * checks the station profile, then has the picture added, which first checks and copies the
 * decoder's pixels and then hands entry and pixels to store_entry together. A failure in an inner
 * step travels outward with its text, while a picture without lines is no error and yields an
 * empty optional.
 */
#include "library/received_pictures.hpp"

#include <limits>

#include <fmt/format.h>

#include "library/gallery_storage.hpp"

namespace sstv_library {

core::Result<sstv::RgbPicture> rgb_image_from_decoder(const sstv::RxPicture& picture) {
  const std::size_t w = picture.width, h = picture.height;
  // The size is tested by dividing, so w * h * 3 is only computed once it is known not to wrap; h
  // != 0 guards that division. A 320 × 256 picture needs 245760 bytes, and a longer buffer is
  // accepted and cut to that length.
  if (w > std::numeric_limits<std::uint32_t>::max() || h > std::numeric_limits<std::uint32_t>::max() ||
      (h != 0 && w > std::numeric_limits<std::size_t>::max() / 3 / h) || picture.rgb.size() < w * h * 3)
    return core::fail(fmt::format("Image reçue incohérente : {} × {} pixels pour {} octets", w, h, picture.rgb.size()));
  sstv::RgbPicture out;
  out.width = w;
  out.height = h;
  out.rgb.assign(picture.rgb.begin(), picture.rgb.begin() + static_cast<std::ptrdiff_t>(w * h * 3));
  return out;
}

core::Result<std::optional<std::string>> add_decoded_picture(Library& library, const sstv::RxPicture& picture) {
  if (picture.lines == 0) return std::optional<std::string>();
  auto rgb = rgb_image_from_decoder(picture);
  if (!rgb) return core::fail(rgb.error());
  records::Entry entry;
  entry.id = new_picture_id();
  entry.title = fmt::format("{} · {}", picture.mode_name, picture.complete ? "Complète" : "Partielle");
  entry.date = core::format_time(core::to_local(core::now()), "%Y-%m-%d %H:%M:%S");
  entry.mode = picture.mode_name;
  entry.width = static_cast<std::uint32_t>(picture.width);
  entry.height = static_cast<std::uint32_t>(picture.height);
  entry.lines = picture.lines;
  entry.complete = picture.complete;
  // Copied here because the entry is moved into store_entry on the next line.
  std::string id = entry.id;
  if (auto stored = store_entry(library, std::move(entry), *rgb); !stored) return core::fail(stored.error());
  return std::optional<std::string>(std::move(id));
}

core::Result<AutoSave> save_received_if_auto(Library& library, std::vector<StoredPicture>& stored,
                                             sstv_rx::ReceivedPicture received, const station::Station& profile) {
  if (!profile.sstv_auto_save) return AutoSave::Off;
  auto id = add_decoded_picture(library, received.picture);
  if (!id) return core::fail(id.error());
  // With no line received nothing is appended, yet the answer is still Done.
  if (*id) {
    stored.push_back(StoredPicture{std::move(**id), received.picture.mode_name, received.picture.lines,
                                   received.start_utc, received.end_utc, received.picture.complete});
  }
  return AutoSave::Done;
}

}  // namespace sstv_library
