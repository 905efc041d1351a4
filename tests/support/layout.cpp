#include "support/layout.hpp"

#include <cstdio>
#include <fstream>

namespace test_support {

std::optional<Placed> Layout::find(const std::string& label) const {
  for (const auto& p : items)
    if (p.label == label) return p;
  return std::nullopt;
}

Layout read_layout(const std::string& path) {
  Layout out;
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line) || std::sscanf(line.c_str(), "page %d zoom %f", &out.page, &out.zoom) != 2) return {};
  while (std::getline(in, line)) {
    const auto tab = line.find('\t');
    if (tab == std::string::npos) continue;
    Placed p{line.substr(0, tab)};
    if (std::sscanf(line.c_str() + tab + 1, "%f\t%f\t%f\t%f", &p.x0, &p.y0, &p.x1, &p.y1) == 4) out.items.push_back(p);
  }
  return out;
}

}  // namespace test_support
