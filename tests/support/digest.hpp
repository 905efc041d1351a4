// A 64-bit FNV-1a digest of a decoder's output, fed value by value: numbers by their bytes
// (floating-point values by their bits), texts and byte runs with their length first.
//
//   test_support::Digest d;
//   d.add(picture.rgb).add(picture.width).add(status.snr_db);
//   EXPECT_EQ(d.hex(), "9f2c…");
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace test_support {

class Digest {
 public:
  Digest& bytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) value_ = (value_ ^ p[i]) * 0x100000001b3ull;
    return *this;
  }
  template <class T>
    requires std::is_arithmetic_v<T> || std::is_enum_v<T>
  Digest& add(T v) {
    return bytes(&v, sizeof v);
  }
  template <class T>
    requires std::is_arithmetic_v<T>
  Digest& add(std::span<const T> values) {
    add(values.size());
    return bytes(values.data(), values.size_bytes());
  }
  template <class T>
    requires std::is_arithmetic_v<T>
  Digest& add(const std::vector<T>& values) {
    return add(std::span<const T>(values));
  }
  Digest& add(std::string_view text) {
    add(text.size());
    return bytes(text.data(), text.size());
  }
  Digest& add(const std::string& text) { return add(std::string_view(text)); }
  Digest& add(const char* text) { return add(std::string_view(text)); }
  template <class T>
  Digest& add(const std::optional<T>& v) {
    add(v.has_value());
    return v ? add(*v) : *this;
  }

  std::uint64_t value() const { return value_; }
  std::string hex() const {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value_));
    return text;
  }

 private:
  std::uint64_t value_ = 0xcbf29ce484222325ull;
};

}  // namespace test_support
