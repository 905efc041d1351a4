// Received SSTV pictures into the RX gallery: an Entry and its PNG in "history", first in the list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/time.hpp"
#include "library/library.hpp"
#include "profile/station.hpp"
#include "sstv/sstv.hpp"
#include "sstv/sstv_rx.hpp"

namespace sstv_library {

// What the caller learns of each automatically stored picture.
struct StoredPicture {
  std::string id;
  std::string mode;
  std::uint64_t lines = 0;
  std::optional<core::TimePoint> start_utc;
  std::optional<core::TimePoint> end_utc;
  bool complete = false;
};

enum class AutoSave { Off, Done };

// Off when the profile does not save automatically; otherwise stores the picture and, when one was
// stored, appends its summary. An error text leaves the list as it was.
core::Result<AutoSave> save_received_if_auto(Library& library, std::vector<StoredPicture>& stored,
                                             sstv_rx::ReceivedPicture received, const station::Station& profile);

// Stores the picture with a new id, titled "{mode} · Complète" or "· Partielle"; nothing when no
// line was received.
core::Result<std::optional<std::string>> add_decoded_picture(Library& library, const sstv::RxPicture& picture);

// A copy of the decoder's pixels, refused when its buffer is shorter than width × height × 3.
core::Result<sstv::RgbPicture> rgb_image_from_decoder(const sstv::RxPicture& picture);

}  // namespace sstv_library
