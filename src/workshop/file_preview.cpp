/*
 * Shows what the file to send contains, with a thumbnail or icon, its facts and an excerpt if it
 * is text. file_preview refreshes the cached thumbnail first, because whether a texture exists is
 * an input to file_kind, and the kind then decides what the header and the excerpt draw.
 * FilePreviewCache carries the texture and its tag from frame to frame, so the image is decoded
 * only when the tag changes.
 */
#include "workshop/file_preview.hpp"

#include <fmt/format.h>
#include <imgui.h>

#include "core/text.hpp"
#include "ui/widgets.hpp"

using namespace ui;

namespace drm_workshop {

namespace {

constexpr ImU32 kTextFrame = IM_COL32(12, 18, 30, 255);
constexpr ImU32 kGrey = IM_COL32(160, 160, 160, 255);
constexpr float kIconSize = 44;
constexpr float kFrameMargin = 6;

// A picture has no icon, since the header shows its thumbnail instead; the empty string is the
// fallback.
std::string_view icon_of(FileKind kind) {
  switch (kind) {
    case FileKind::Voice: return "🎤";
    case FileKind::Text: return "📝";
    case FileKind::Other: return "📦";
    case FileKind::Picture: break;
  }
  return "";
}

}  // namespace

std::string file_preview_texture_name(bool turbo) { return turbo ? "drm-file-preview-turbo" : "drm-file-preview"; }

void refresh_file_preview(ui::GuiContext& ctx, bool turbo, std::string_view name, std::span<const std::uint8_t> bytes,
                          FilePreviewCache& cache) {
  std::string tag = preview_tag(name, bytes);
  if (cache.tag == tag) return;
  cache.texture.reset();  // the previous texture goes before the new one takes the name
  if (const auto thumbnail = preview_thumbnail(bytes)) {
    ui::TextureRegistry& textures = ctx.textures();
    const std::string texture = file_preview_texture_name(turbo);
    const ImTextureID id = textures.load_rgb(texture, static_cast<int>(thumbnail->width),
                                             static_cast<int>(thumbnail->height), thumbnail->rgb.data(), true);
    cache.texture.emplace(textures, texture, id);
  }
  // Stored even when no thumbnail could be made, so a file that is not a picture is not tried
  // again on every frame.
  cache.tag = std::move(tag);
}

void file_preview_facts(FileKind kind, std::string_view name, std::span<const std::uint8_t> bytes) {
  label(name, {.strong = true, .monospace = true});
  label(fmt::format("{} Ko ({} octets) · {}", size_kb(bytes.size()), bytes.size(), kind_text(kind)));
  if (kind != FileKind::Voice) return;
  if (const auto duration = voice_duration_text(bytes)) label(*duration);
}

void file_preview_header(FileKind kind, std::string_view name, std::span<const std::uint8_t> bytes,
                         const FilePreviewCache& cache) {
  if (kind == FileKind::Picture && cache.texture) {
    ImGui::Image(cache.texture->id(), ImVec2(kPreviewWidth, kPreviewHeight));
    probe::record("##drm-file-thumbnail");
  } else {
    label(icon_of(kind), {.size = kIconSize, .wrap = false});
  }
  ImGui::SameLine();
  // The group makes the facts one item, so all their lines stay in a column beside the image
  // instead of only the first.
  ImGui::BeginGroup();
  file_preview_facts(kind, name, bytes);
  ImGui::EndGroup();
}

void file_preview_text(std::span<const std::uint8_t> bytes) {
  const TextExcerpt excerpt = text_excerpt(bytes);
  ImDrawList* draw = ImGui::GetWindowDrawList();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float right = top.x + ImGui::GetContentRegionAvail().x;
  // The frame's height is known only once the text is laid out, yet the frame must lie under it.
  // The text therefore goes to channel 1 and the rectangle later to channel 0, which the merge
  // puts first.
  draw->ChannelsSplit(2);
  draw->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(top.x + kFrameMargin, top.y + kFrameMargin));
  ImGui::BeginGroup();
  within(top.x + kFrameMargin, right - kFrameMargin, [&] {
    // An empty excerpt still takes one line's height, so the frame does not shrink to its margins.
    if (excerpt.text.empty()) {
      ImGui::Dummy(ImVec2(0, small_look().size));
      return;
    }
    // A line at a time: the shown-text cap then holds per line, not for the whole excerpt.
    for (const auto line : core::split(excerpt.text, '\n')) label(line, small_look());
  });
  ImGui::EndGroup();
  // Reads the rectangle of the group just ended, so no other item may come in between. A group
  // ending at y = 150 puts the bottom of the frame at 156.
  const float bottom = ImGui::GetItemRectMax().y + kFrameMargin;
  draw->ChannelsSetCurrent(0);
  draw->AddRectFilled(top, ImVec2(right, bottom), kTextFrame, 4.0f);
  draw->ChannelsMerge();
  ImGui::SetCursorScreenPos(ImVec2(top.x, bottom));
  // Moving the cursor alone does not enlarge the window's content; this empty item makes the
  // layout count the frame's full width and lower margin.
  ImGui::Dummy(ImVec2(right - top.x, 0));
  if (excerpt.more) label("…", {.size = small_look().size, .colour = kGrey});
}

void file_preview(ui::GuiContext& ctx, bool turbo, std::string_view name, std::span<const std::uint8_t> bytes,
                  FilePreviewCache& cache) {
  ImGui::PushID("drm-file-preview");
  refresh_file_preview(ctx, turbo, name, bytes, cache);
  const FileKind kind = file_kind(bytes, cache.texture.has_value());
  file_preview_header(kind, name, bytes, cache);
  if (kind == FileKind::Text) file_preview_text(bytes);
  ImGui::PopID();
}

}  // namespace drm_workshop
