// The mail of a received gallery picture: its subject and body, the JPEG through share, and the
// status text of the outcome.
#pragma once

#include <string>

#include "library/library.hpp"
#include "records/entry.hpp"
#include "image/picture.hpp"

namespace sstv_library {

struct MailText {
  std::string subject;
  std::string body;
  std::string file_name;
};

// Subject, body and file name for an entry; `callsign` is trimmed here.
MailText mail_parts(std::string_view callsign, const records::Entry& entry);

// Prepares the mail (share::mail_picture under lib.data_dir) and returns the status text.
std::string mail_text(const Library& lib, const sstv::RgbPicture& picture, const records::Entry& entry);

}  // namespace sstv_library
