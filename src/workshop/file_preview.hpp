// The preview of the file to send: its kind (picture, voice message, text, other) with an icon or a
// 200 × 150 thumbnail, its facts, and for a text the first lines in a frame.
//
//   drm_workshop::file_preview(ctx, w.turbo, w.tx_file->first, w.tx_file->second, w.file_preview);
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "ui/gui.hpp"
#include "workshop/drm_workshop.hpp"
#include "workshop/tx_file.hpp"

namespace drm_workshop {

// The thumbnail's texture: "drm-file-preview", and a name of its own for the Turbo workshop, since
// the texture registry holds one texture per name.
std::string file_preview_texture_name(bool turbo);

// Rebuilds the thumbnail when the cache was made for other bytes (its tag); nothing otherwise.
void refresh_file_preview(ui::GuiContext& ctx, bool turbo, std::string_view name, std::span<const std::uint8_t> bytes,
                          FilePreviewCache& cache);

// The icon of the kind at 44 points, or the thumbnail, beside the facts column.
void file_preview_header(FileKind kind, std::string_view name, std::span<const std::uint8_t> bytes,
                         const FilePreviewCache& cache);
// The name in bold monospace, "{} Ko ({} octets) · {kind}", and a voice message's duration.
void file_preview_facts(FileKind kind, std::string_view name, std::span<const std::uint8_t> bytes);
// The first lines of a text in a dark frame, and a grey "…" when more follows.
void file_preview_text(std::span<const std::uint8_t> bytes);

// The section's body, every frame.
void file_preview(ui::GuiContext& ctx, bool turbo, std::string_view name, std::span<const std::uint8_t> bytes,
                  FilePreviewCache& cache);

}  // namespace drm_workshop
