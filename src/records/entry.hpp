// Gallery sidecar record `Entry` and its link to a recorded pass, `PassLink`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "records/record_json.hpp"

namespace records {

struct PassLink {
  std::string satellite;
  std::uint64_t norad = 0;
  std::uint64_t orbit = 0;
  double elevation_start = 0.0;
  double elevation_end = 0.0;
  std::string recording;
  bool operator==(const PassLink&) const = default;
};

struct Entry {
  std::string id;
  std::string title;
  std::string date;
  std::string mode;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t lines = 0;
  bool complete = false;
  bool favorite = false;
  std::string note;
  std::optional<PassLink> pass;
  bool operator==(const Entry&) const = default;
};

// The PassLink object (six keys in order). A non-finite elevation is written as 0.0, so the
// sidecar stays readable and the picture keeps its place in the gallery.
void write_pass_link_json(const PassLink& link, Writer& w);
// The sidecar's pretty text (eleven keys; "pass" null when there is no link).
std::string write_entry_json(const Entry& entry);
void write_entry(const Entry& entry, Writer& w);

core::Result<Entry> read_entry_map(Reader& r);
// The whole text of a sidecar.
core::Result<Entry> read_entry_map(std::string_view text);
// The value of "pass": null gives none, anything else a PassLink.
core::Result<std::optional<PassLink>> read_optional_pass_link(Reader& r);
core::Result<PassLink> read_pass_link_map(Reader& r);

}  // namespace records
