// FindLastSeparator, NamePart and ProgramFolder over any text.
// Input: one byte choosing the lead-byte set, one choosing the delimiters
// (a platform's set, or up to three ASCII bytes of the input), then the text.
#include <algorithm>
#include <cstdint>

#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  LeadByteSet leadBytes = LeadBytesFor(data[0]);
  static const std::string_view sets[] = {"/", "./", "\\:", ".\\:"};
  std::string_view rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  std::string delimiters;
  if (data[1] < 0x80) {
    delimiters = sets[data[1] % 4];
  } else {
    std::size_t count = 1 + data[1] % 3;
    for (std::size_t i = 0; i < count && i < rest.size(); ++i)
      delimiters += static_cast<char>(rest[i] & 0x7F);  // lead bytes are never delimiters
    rest.remove_prefix(std::min(count, rest.size()));
  }

  std::size_t found = FindLastSeparator(rest, delimiters, leadBytes);
  Check(found <= rest.size(), "the position lies in the text");
  if (found > 0) {
    char c = rest[found - 1];
    Check(c != '\0' && delimiters.find(c) != std::string::npos, "the byte found is a delimiter");
    Check(!EndsDoubleByte(rest, found - 1, leadBytes), "the byte found ends no two-byte character");
  }
  Check(found == LastSeparatorByBruteForce(rest, delimiters, leadBytes),
        "no later byte is a delimiter of its own");
  Check(NamePart(rest, delimiters, leadBytes) == rest.substr(found),
        "the name part follows the separator");
  if (!delimiters.empty()) {
    std::string folder = ProgramFolder(rest, delimiters, delimiters.back(), leadBytes);
    Check(rest.substr(0, folder.size()) == folder, "the folder part is a prefix");
    Check(folder.size() == found || (found > 1 && folder.size() == found - 1),
          "the folder part ends at the separator or just before it");
  }
  return 0;
}
