/*
 * Reads and writes picture frames, cliparts and the image fit as JSON, with one field list per
 * record. read_struct starts from a default-built record and lets the listed rules fill its
 * members; write_struct walks the same list, so both directions share keys and order. Fit values
 * pass through the header's name table.
 */
#include "records/picture_frame.hpp"

namespace records {

namespace {

using K = KeyClass;

// With all nine keys Defaulted, {} reads as the default frame: fit Cover, x 0.52, border_width
// 3.0. A NaN border_width is written as 3.0 too.
constexpr std::array<FieldRule<PictureFrame>, 9> kFrameFields{{
    field<&PictureFrame::fit, read_image_fit, write_image_fit>("fit", K::Defaulted),
    field<&PictureFrame::x>("x", K::Defaulted),
    field<&PictureFrame::y>("y", K::Defaulted),
    field<&PictureFrame::width>("width", K::Defaulted),
    field<&PictureFrame::height>("height", K::Defaulted),
    field<&PictureFrame::border>("border", K::Defaulted),
    field<&PictureFrame::border_width>("border_width", K::Defaulted),
    field<&PictureFrame::picture>("picture", K::Defaulted),
    field<&PictureFrame::empty>("empty", K::Defaulted),
}};

// The PNG bytes travel as a JSON array of numbers, byte 137 as 137, and one element that read_u8
// refuses fails the whole clipart.
constexpr std::array<FieldRule<Clipart>, 6> kClipartFields{{
    field<&Clipart::name>("name", K::Required),
    list_field<&Clipart::png, [](Reader& r) { return r.read_u8(); },
               [](Writer& w, std::uint8_t b) { w.unsigned_int(b); }>("png", K::Required),
    field<&Clipart::x>("x", K::Required),
    field<&Clipart::y>("y", K::Required),
    field<&Clipart::width>("width", K::Required),
    field<&Clipart::height>("height", K::Required),
}};

}  // namespace

std::optional<ImageFit> image_fit_from_name(std::string_view name) {
  return enum_from_name<ImageFit>(name, kImageFitNames);
}

// The enumerator's number is the index: Contain is 1 and gives the second name, so the enum and
// the table must keep the same order.
std::string_view image_fit_name(ImageFit fit) { return kImageFitNames[static_cast<std::size_t>(fit)]; }

core::Result<ImageFit> read_image_fit(Reader& r) { return read_enum<ImageFit>(r, kImageFitNames); }
core::Result<ImageFit> image_fit_from_json_string(Reader& r) { return read_enum_string<ImageFit>(r, kImageFitNames); }
core::Result<ImageFit> image_fit_from_json_object(Reader& r) { return read_enum_object<ImageFit>(r, kImageFitNames); }

void write_image_fit(ImageFit fit, Writer& w) { w.string(image_fit_name(fit)); }

void write_image_fit_field(Writer& w, std::string_view key, ImageFit fit) {
  w.key(key);
  write_image_fit(fit, w);
}

core::Result<PictureFrame> read_picture_frame_map(Reader& r) {
  return read_struct(r, "PictureFrame", kFrameFields, PictureFrame{});
}

core::Result<Clipart> read_clipart_map(Reader& r) { return read_struct(r, "Clipart", kClipartFields, Clipart{}); }

void write_picture_frame_json(const PictureFrame& f, Writer& w) { write_struct(w, f, kFrameFields); }

void write_clipart_json(const Clipart& c, Writer& w) { write_struct(w, c, kClipartFields); }

}  // namespace records
