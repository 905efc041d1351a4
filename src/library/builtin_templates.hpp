// The nine templates that come with the program: call, replies, ends of contact, satellite,
// station information, and a reply that frames the correspondent's own picture.
#pragma once

#include <vector>

#include "records/template.hpp"

namespace sstv_composer {

// A fresh list on every call: "cq" first, "reply-picture" last, ids distinct.
std::vector<records::Template> builtin_templates();

}  // namespace sstv_composer
