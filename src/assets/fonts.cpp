// The window's fonts, taken into the program at build time (the paths come from CMake).
#include "assets/assets.hpp"

// Two steps are needed: the outer macro expands its argument first, so the path itself is quoted
// and not the macro's name.
#define QUELMAR_STR2(x) #x
#define QUELMAR_STR(x) QUELMAR_STR2(x)
// The end label stands before the extra zero byte, so that byte is not counted in the font;
// .previous returns the assembler to the section it was in.
#define QUELMAR_INCBIN(sym, file)                                 \
  __asm__(".section .rodata\n.global " #sym "\n.balign 16\n" #sym \
          ":\n"                                                   \
          ".incbin \"" file "\"\n.global " #sym "_end\n" #sym "_end:\n.byte 0\n.previous\n")

QUELMAR_INCBIN(quelmar_font_sans, QUELMAR_STR(QUELMAR_FONT_SANS));
QUELMAR_INCBIN(quelmar_font_mono, QUELMAR_STR(QUELMAR_FONT_MONO));
QUELMAR_INCBIN(quelmar_font_symbols, QUELMAR_STR(QUELMAR_FONT_SYMBOLS));

// C linkage keeps these names unmangled, so they match the assembler labels above.
extern "C" const unsigned char quelmar_font_sans[], quelmar_font_sans_end[];
extern "C" const unsigned char quelmar_font_mono[], quelmar_font_mono_end[];
extern "C" const unsigned char quelmar_font_symbols[], quelmar_font_symbols_end[];

namespace assets {

std::span<const std::uint8_t> font_sans() { return {quelmar_font_sans, quelmar_font_sans_end}; }
std::span<const std::uint8_t> font_mono() { return {quelmar_font_mono, quelmar_font_mono_end}; }
std::span<const std::uint8_t> font_symbols() { return {quelmar_font_symbols, quelmar_font_symbols_end}; }

}  // namespace assets
