// Journal trim and status line.
#include <gtest/gtest.h>

#include <string>

#include "shell/journal.hpp"

using quelmar::EventJournal;

namespace {
// Checks that trimming a journal keeps the newest 200 lines in order, and that a status line holds
// the last text set. Lines numbered from 1 to n make each survivor recognisable by its text.
EventJournal journal_of(int n) {
  EventJournal j;
  for (int i = 1; i <= n; ++i) j.push("ligne " + std::to_string(i));
  return j;
}
}  // namespace

TEST(Journal, TrimKeepsTheNewest200InOrder) {
  struct Case {
    int lines;
    // Above 200 lines this is lines - 200 + 1, so 205 gives 6; otherwise nothing is dropped and it
    // is 1.
    int first_kept;
  } cases[] = {{205, 6}, {200, 1}, {201, 2}, {3, 1}, {0, 0}, {1000, 801}};
  for (const auto& c : cases) {
    auto j = journal_of(c.lines);
    j.trim();
    const int kept = std::min(c.lines, 200);
    ASSERT_EQ(static_cast<int>(j.size()), kept) << c.lines;
    // front() and back() are undefined on an empty journal.
    if (kept == 0) continue;
    EXPECT_EQ(j.lines().front(), "ligne " + std::to_string(c.first_kept)) << c.lines;
    EXPECT_EQ(j.lines().back(), "ligne " + std::to_string(c.lines)) << c.lines;
    for (int i = 0; i < kept; ++i) ASSERT_EQ(j.lines()[i], "ligne " + std::to_string(c.first_kept + i));
  }
}

TEST(Journal, LinesAreStoredExactly) {
  EventJournal j;
  // A line break inside a text does not split it: it stays one entry.
  j.push("deux\nlignes");
  j.push("");
  j.push("  espaces  ");
  j.trim();
  ASSERT_EQ(j.size(), 3u);
  EXPECT_EQ(j.lines()[0], "deux\nlignes");
  EXPECT_EQ(j.lines()[1], "");
  EXPECT_EQ(j.lines()[2], "  espaces  ");
}

TEST(StatusLine, LastWriterWins) {
  quelmar::StatusLine s;
  EXPECT_EQ(s.text(), "");
  s.set("Profil chargé");
  s.set("Profil enregistré");
  EXPECT_EQ(s.text(), "Profil enregistré");
}
