// The nine templates that come with the program: call, replies, ends of contact, satellite,
// station information, and a reply that frames the correspondent's own picture.
#pragma once

#include <vector>

#include "records/template.hpp"

namespace sstv_composer {

// A fresh list on every call: "cq" first, "reply-picture" last, ids distinct.
std::vector<records::Template> builtin_templates();

// The frame of the reply preset, where the correspondent's picture goes: at (0.52, 0.30), 0.42 × 0.42,
// border (235, 235, 235) of width 3, stretched.
records::PictureFrame reply_picture_frame();

}  // namespace sstv_composer
