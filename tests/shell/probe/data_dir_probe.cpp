// Prints the data-folder rules' results, one "name=value" per line. With an argument, sets
// QUELMAR_DATA_DIR to it after the first resolution and prints the data folder again.
#include <cstdio>
#include <cstdlib>

#include "shell/data_dir.hpp"

int main(int argc, char** argv) {
  const auto portable = data_dir::portable_data_dir();
  std::printf("portable=%s\n", portable ? portable->c_str() : "<none>");
  std::printf("pointer_file=%s\n", data_dir::pointer_file().c_str());
  std::printf("root=%s\n", data_dir::data_root().c_str());
  if (argc > 1) {
    ::setenv("QUELMAR_DATA_DIR", argv[1], 1);
    std::printf("root_again=%s\n", data_dir::data_root().c_str());
    std::printf("resolved_now=%s\n", data_dir::resolve_data_root().c_str());
  }
  return 0;
}
