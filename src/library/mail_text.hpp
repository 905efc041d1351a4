// The mail of a received gallery picture: its subject and body, the JPEG through share, and the
// status text of the outcome.
#pragma once

#include <string>
#include <string_view>

#include "image/picture.hpp"
#include "library/library.hpp"
#include "records/entry.hpp"

namespace sstv_library {

struct MailText {
  std::string subject;
  std::string body;
  std::string file_name;
};

// Subject, body and file name for an entry; `callsign` is trimmed here.
MailText mail_parts(std::string_view callsign, const records::Entry& entry);

// Prepares the mail (share::mail_picture under lib.data_dir) signed by `callsign`, the station's own
// call of the current correspondent, and returns the status text.
std::string mail_text(const Library& lib, std::string_view callsign, const sstv::RgbPicture& picture,
                      const records::Entry& entry);

}  // namespace sstv_library
