#include "records/reception.hpp"

#include "core/file.hpp"
#include "core/text.hpp"

namespace records {

namespace {

using K = KeyClass;

constexpr std::array<FieldRule<Reception>, 6> kFields{{
    {"utc", K::Required, [](Reader& r, Reception& x) { return read_into(r, x.utc); }},
    {"call", K::Required, [](Reader& r, Reception& x) { return read_into(r, x.call); }},
    {"hz", K::Optional, [](Reader& r, Reception& x) { return read_into(r, x.hz); }},
    {"mode", K::Required, [](Reader& r, Reception& x) { return read_into(r, x.mode); }},
    {"file", K::Required, [](Reader& r, Reception& x) { return read_into(r, x.file); }},
    {"png", K::Required, [](Reader& r, Reception& x) { return read_into(r, x.png); }},
}};

}  // namespace

void write_reception(const Reception& x, Writer& w) {
  w.begin_object();
  w.key("utc");
  w.string(x.utc);
  w.key("call");
  w.string(x.call);
  w.key("hz");
  if (x.hz)
    w.unsigned_int(*x.hz);
  else
    w.null();
  w.key("mode");
  w.string(x.mode);
  w.key("file");
  w.string(x.file);
  w.key("png");
  w.string(x.png);
  w.end_object();
}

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
