// What the program tells the user: the event journal of the run and the one-line status.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace quelmar {

// Lines of the run, oldest first, stored exactly as written.
class EventJournal {
 public:
  static constexpr std::size_t kCapacity = 200;

  void push(std::string line) { lines_.push_back(std::move(line)); }
  // Keeps the 200 newest lines, in their order (one removal of the leading range).
  void trim();
  const std::vector<std::string>& lines() const { return lines_; }
  std::size_t size() const { return lines_.size(); }
  bool empty() const { return lines_.empty(); }

 private:
  std::vector<std::string> lines_;
};

// One text, replaced whole by each writer.
class StatusLine {
 public:
  void set(std::string text) { text_ = std::move(text); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace quelmar
