#pragma once
// Reading the numbers given on the command line.

#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

// The whole text as a decimal number of type T, or nothing.
template <typename T>
std::optional<T> ParseNumber(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}
