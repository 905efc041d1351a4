// Random bytes never crash the reader; what it accepts is written back in both forms and reads
// again to the same value; a value the tree reader accepts is also skipped whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json_text.hpp"

namespace json = core::json;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool has_position(const std::string& error) {
  const auto at = error.rfind(" at line ");
  return at != std::string::npos && error.find(" column ", at) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = json::parse(text);
  {
    json::Reader skipper(text);
    auto skipped = skipper.skip_value();
    if (skipped) skipped = skipper.finish();
    if (value) check(skipped.has_value());
    if (!skipped) check(has_position(skipped.error()));
  }
  if (!value) {
    check(has_position(value.error()));
    return 0;
  }
  for (auto style : {json::Style::Compact, json::Style::Pretty}) {
    json::Writer writer(style);
    json::write_value(writer, *value);
    auto again = json::parse(writer.text());
    check(again.has_value());
    check(*again == *value);
  }
  return 0;
}
