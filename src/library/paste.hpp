// Pasting a picture: the clipboard's possible contents tried in a fixed order, the first that
// answers ends the search.
#pragma once

#include <string_view>

#include "core/result.hpp"
#include "image/picture.hpp"

namespace sstv_library {

inline constexpr std::string_view kPasteHint =
    "Dans le navigateur : clic droit sur la photo → Copier l’image, puis Coller ici. Une adresse de page seule "
    "n’est pas une image.";

// 1. the clipboard's picture, on black (its error too); 2. the raw bitmap (its error dropped);
// 3. the first file of a copied file list; 4. a text naming an existing file, trimmed and
// unquoted; 5. kPasteHint.
core::Result<sstv::RgbPicture> paste_picture_from_clipboard();

}  // namespace sstv_library
