/*
 * Checks how safe_file_name turns a received text into a single file name: separators, reserved
 * signs and control characters become underscores, and names left without substance give way to a
 * fallback.
 */
#include "core/file_name.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/text.hpp"

namespace {

TEST(SafeFileName, Table) {
  struct Case {
    std::string in, out;
  };
  // Each replaced character gives one underscore, however many bytes it has. Replacement comes
  // before the test for dots alone: "/.." becomes "_.." and is kept, while ".." gives the
  // fallback.
  const Case cases[] = {
      {"photo.jpg", "photo.jpg"},
      {"../../x", ".._.._x"},
      {"/..", "_.."},
      {"..", "sans_nom"},
      {".", "sans_nom"},
      {"", "sans_nom"},
      {"   ", "sans_nom"},
      {"...", "sans_nom"},
      {"a\\b/c", "a_b_c"},
      {"C:\\Windows\\x.exe", "C__Windows_x.exe"},
      {"a<b>c:d\"e|f?g*h", "a_b_c_d_e_f_g_h"},
      {"ligne\nnouvelle\t\x7f", "ligne_nouvelle__"},
      {"x.", "x."},
      {"  été 2025.png ", "été 2025.png"},
      {std::string("a\xC2\x85") + "b", "a_b"},  // U+0085, a C1 control
      {"bad\xFFutf8", "bad\xEF\xBF\xBDutf8"},
      {"\xE2\x80\xA6.jpg", "\xE2\x80\xA6.jpg"},  // a continuation byte 0x85 is not a space
      // Bidirectional controls would show "photo\u202Egpj.exe" as "photoexe.jpg".
      {"photo\xE2\x80\xAEgpj.exe", "photo_gpj.exe"},
      {"\xE2\x80\xAE", "_"},
      {"a\xE2\x81\xA6"
       "b\xE2\x80\x8F"
       "c\xD8\x9C",
       "a_b_c_"},  // U+2066, U+200F, U+061C
      {std::string("a\0b", 3), "a_b"},
  };
  for (const auto& c : cases) EXPECT_EQ(core::safe_file_name(c.in), c.out) << c.in;
  EXPECT_EQ(core::safe_file_name("..", "recu.bin"), "recu.bin");
}

TEST(SafeFileName, LengthCapKeepsCharactersAndExtension) {
  std::string long_name;
  // The cut may end below the cap, since half of a two-byte "é" must not remain, and the extension
  // survives it. Without an extension the end simply goes: 201 + 2 bytes become 200.
  for (int i = 0; i < 150; ++i) long_name += "é";  // 300 bytes
  const auto cut = core::safe_file_name(long_name + ".jpeg");
  EXPECT_LE(cut.size(), core::MAX_FILE_NAME_BYTES);
  EXPECT_TRUE(core::is_valid_utf8(cut));
  EXPECT_TRUE(cut.ends_with("é.jpeg"));
  const auto plain = core::safe_file_name(std::string(201, 'a') + "é");
  EXPECT_EQ(plain, std::string(200, 'a'));
}

}  // namespace
