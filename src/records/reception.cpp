/*
 * Turns receptions into compact JSON lines and a history text back into records. Writer and reader
 * share one field list, so they agree on keys and order. A line that fails is set aside with its
 * number and error, and the reading goes on with the next.
 */
#include "records/reception.hpp"

#include "core/file.hpp"
#include "core/text.hpp"

namespace records {

namespace {

using K = KeyClass;

// In object form a missing hz reads as none, but in array form its place must be filled, with null
// if need be: an array of two elements fails at index 2.
constexpr std::array<FieldRule<Reception>, 6> kFields{{
    field<&Reception::utc>("utc", K::Required),
    field<&Reception::call>("call", K::Required),
    field<&Reception::hz>("hz", K::Optional),
    field<&Reception::mode>("mode", K::Required),
    field<&Reception::file>("file", K::Required),
    field<&Reception::png>("png", K::Required),
}};

}  // namespace

void write_reception(const Reception& x, Writer& w) { write_struct(w, x, kFields); }

std::string write_reception_line(const Reception& reception) {
  Writer w(core::json::Style::Compact);
  write_reception(reception, w);
  std::string line = w.take();
  line += '\n';
  return line;
}

core::Result<Reception> read_reception_map(Reader& r) { return read_struct(r, "Reception", kFields, Reception{}); }

History read_history_text(std::string_view text) {
  History history;
  // Checked once for the whole text, before any splitting, so a single bad byte anywhere leaves no
  // records and no skipped entries.
  if (!core::is_valid_utf8(text)) return history;
  std::size_t start = 0;
  std::size_t number = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number;
    auto record = read_whole(line, [](Reader& r) { return read_reception_map(r); });
    if (record)
      history.records.push_back(std::move(*record));
    else
      history.skipped.push_back({number, record.error()});
    // Without a final line feed, end is text.size() and start passes it by one, which ends the
    // loop.
    start = end + 1;
  }
  return history;
}

History read_history_file(const std::filesystem::path& path) {
  auto text = core::read_file(path);
  if (!text) return {};
  return read_history_text(*text);
}

}  // namespace records
