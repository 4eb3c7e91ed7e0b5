#pragma once
// Reading the command line: numbers, and the words that say what is wrong with it.

#include <charconv>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace vqu {

// The whole text as a decimal number of type T, or nothing.
template <typename T>
std::optional<T> ParseNumber(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

using Arguments = std::span<const std::string_view>;

// What an option that takes a value came to at args[i]: another word (not matched), its value taken
// (matched, no problem), or what is wrong with it.
struct OptionTaken {
  bool matched = false;
  std::string problem;
};

// An argument as a message shows it: quoted, with anything a terminal would act on made harmless.
std::string QuotedArgument(std::string_view text);

// What is wrong with an argument the command has no place for: "unknown option '--x'", or
// "unexpected argument 'x'" (one word too many).
std::string UnexpectedArgument(std::string_view arg);

// Says what is wrong ("vqu COMMAND: problem") and then how the command is used, both on standard
// error; returns the usage error's exit status, 2.
int UsageError(std::string_view command, const std::string& problem, int (*usage)(bool asked));

// Option `name` with a decimal number at args[i] (i moves past the number): "'--lost' needs a value",
// "'--lost' is given twice" or "--lost 'x' is not a number" when it cannot be taken.
template <typename T>
OptionTaken TakeNumberOption(Arguments args, std::size_t& i, std::string_view name, std::optional<T>& value) {
  if (args[i] != name) return {};
  if (i + 1 == args.size()) return {true, QuotedArgument(name) + " needs a value"};
  if (value) return {true, QuotedArgument(name) + " is given twice"};
  value = ParseNumber<T>(args[++i]);
  if (!value) return {true, std::string(name) + " " + QuotedArgument(args[i]) + " is not a number"};
  return {true, {}};
}

}  // namespace vqu
