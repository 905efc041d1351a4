// Reception history record `Reception` (one compact JSON line of "historique.jsonl") and the
// reader of a whole history text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/record_json.hpp"

namespace records {

struct Reception {
  std::string utc;
  std::string call;
  std::optional<std::uint64_t> hz;
  std::string mode;
  std::string file;
  std::string png;
  bool operator==(const Reception&) const = default;
};

void write_reception(const Reception& reception, Writer& w);
// The history line: the compact record followed by one line feed.
std::string write_reception_line(const Reception& reception);

core::Result<Reception> read_reception_map(Reader& r);

// A line left out of the history, for diagnostics only (nothing shows it).
struct SkippedLine {
  std::size_t line = 0;  // from 1
  std::string error;
};

struct History {
  std::vector<Reception> records;  // in line order
  std::vector<SkippedLine> skipped;
};

// Splits at line feeds (a carriage return before one is dropped; a final line feed makes no
// extra line) and reads each line as one record with only blanks around it. Lines that fail are
// skipped. A text that is not valid UTF-8 gives an empty history.
History read_history_text(std::string_view text);
// The same for a file; a missing or unreadable file gives an empty history.
History read_history_file(const std::filesystem::path& path);

}  // namespace records
