// SplitCommandLine: the Windows console runtime's argument rule.
// Input: one byte choosing the lead-byte set, then the command line.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"

namespace {

bool IsBlank(unsigned char c) { return c >= 1 && c <= 32; }

/// The words of a line without quotes, split at bytes 1 to 32.
std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (IsBlank(static_cast<unsigned char>(c))) {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

/// True when a double quote starts some character of `argument`.
bool QuoteStartsCharacter(std::string_view argument, const LeadByteSet& leadBytes) {
  for (std::size_t i = 0; i < argument.size(); ++i) {
    if (argument[i] == '"') return true;
    if (leadBytes.test(static_cast<unsigned char>(argument[i])) && i + 1 < argument.size()) ++i;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  LeadByteSet leadBytes = LeadBytesFor(data[0]);
  std::string_view line(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> arguments = SplitCommandLine(line, leadBytes);

  std::string_view untilNul = line.substr(0, line.find('\0'));
  std::size_t total = 0;
  for (const std::string& argument : arguments) {
    Check(!argument.empty(), "no argument is empty");
    Check(argument.find('\0') == std::string::npos, "no argument holds a NUL");
    Check(!QuoteStartsCharacter(argument, leadBytes), "the quotes are gone");
    total += argument.size();
  }
  Check(total <= untilNul.size(), "the arguments come from the line");

  if (leadBytes.none()) {
    // Without quotes the rule is a plain split at blanks and controls.
    if (untilNul.find('"') == std::string_view::npos) {
      std::vector<std::string> words = Words(untilNul);
      if (!words.empty()) words.erase(words.begin());
      Check(arguments == words, "a line without quotes splits at blanks");
    }
    // Each argument, quoted and joined again, gives the same arguments.
    std::string joined = "murv";
    for (const std::string& argument : arguments) joined += " \"" + argument + "\"";
    Check(SplitCommandLine(joined, leadBytes) == arguments,
          "quoting the arguments again keeps them");
  }
  return 0;
}
