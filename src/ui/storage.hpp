// The GUI shell's key-value store: strings by key, kept in one text file ("ui-state.ron") that a
// background thread writes (temporary file, sync, rename) whenever the store is flushed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace ui {

class Storage {
 public:
  // Reads the file when it exists. A file that cannot be opened or parsed is renamed aside
  // ("ui-state.ron.illisible-YYYYMMDD-HHMMSS") and the store starts empty; load_note() says so.
  explicit Storage(std::filesystem::path file);
  ~Storage();  // waits for the writes already queued
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;

  std::optional<std::string> get_string(std::string_view key) const;
  void set_string(std::string_view key, std::string value);
  void remove(std::string_view key);

  // Hands a snapshot of the store to the writer thread and returns at once. The ticket names this
  // write for result_of().
  std::uint64_t flush();
  // Nothing while the write of `ticket` is pending; then its outcome.
  std::optional<core::Status> result_of(std::uint64_t ticket) const;
  // Waits until every queued write is done.
  void wait_idle();

  const std::filesystem::path& file() const { return file_; }
  const std::string& load_note() const { return load_note_; }

  // The file's text form: a map of strings, one "key": "value" pair per line.
  static std::string serialize(const std::map<std::string, std::string, std::less<>>& entries);
  static core::Result<std::map<std::string, std::string, std::less<>>> parse(std::string_view text);

 private:
  struct Writer;
  std::filesystem::path file_;
  std::map<std::string, std::string, std::less<>> entries_;
  std::string load_note_;
  std::unique_ptr<Writer> writer_;
};

// Where the shell keeps "ui-state.ron": in the forced or portable data folder when there is one,
// else in its own per-user place for the application id "quelmar".
std::filesystem::path default_storage_file(const std::optional<std::filesystem::path>& portable_folder);

}  // namespace ui
