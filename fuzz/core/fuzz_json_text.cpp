// Random bytes never crash the reader; what it accepts is written back in both forms and reads
// again to the same value. The skipper and the tree reader agree on the grammar: where they part,
// the tree reader's fault is one the skipper does not check (depth, number range, UTF-8, surrogate
// pairing), and a syntax fault is found at the same place with the same text by both.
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

bool starts_with(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Faults that only reading a value finds; skipping a value does not look for them.
bool value_only_fault(const std::string& error) {
  return starts_with(error, json::kRecursionLimit) || starts_with(error, json::kNumberOutOfRange) ||
         starts_with(error, json::kInvalidCodePoint) || starts_with(error, json::kLoneSurrogate) ||
         starts_with(error, json::kEndOfHexEscape);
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
    if (!value && skipped) check(value_only_fault(value.error()));
    if (!value && !skipped && !value_only_fault(value.error())) check(value.error() == skipped.error());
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
