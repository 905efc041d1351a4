// Build tool: writes a C++ source holding a file's bytes as an array.
//   quelmar_embed <input> <symbol> <output.cpp>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage : quelmar_embed <fichier> <symbole> <sortie.cpp>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "lecture impossible : %s\n", argv[1]);
    return 1;
  }
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string out = "// Generated from " + std::string(argv[1]) + "; do not edit.\n#include <cstddef>\n\n";
  out += "extern const unsigned char " + std::string(argv[2]) + "[];\n";
  out += "extern const std::size_t " + std::string(argv[2]) + "_size;\n";
  // One extra zero byte so text assets can be read as a C string as well.
  out += "alignas(16) const unsigned char " + std::string(argv[2]) + "[] = {\n";
  char buf[8];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(buf, sizeof buf, "%u,", static_cast<unsigned>(bytes[i]));
    out += buf;
    if (i % 24 == 23) out += '\n';
  }
  out += "0};\nconst std::size_t " + std::string(argv[2]) + "_size = " + std::to_string(bytes.size()) + ";\n";
  std::ofstream o(argv[3], std::ios::binary | std::ios::trunc);
  o << out;
  return o ? 0 : 1;
}
