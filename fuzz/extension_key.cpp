// ExtensionKeyFor over any entry path.
// Input: one byte choosing the lead-byte set and the platform's
// delimiters, then the path.
#include <cstdint>

#include "fuzz_support.h"
#include "sorting/sorting.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  LeadByteSet leadBytes = LeadBytesFor(data[0]);
  // The top bit picks the delimiters while the same byte modulo 3 picks the lead bytes, so both
  // sets meet every choice: 0x80 is 128, remainder 2, giving 0x81 to 0xFE with the backslash set.
  std::string_view delimiters = data[0] & 0x80 ? ".\\:" : "./";
  std::string_view path(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string key = ExtensionKeyFor(path, delimiters, leadBytes);

  std::size_t found = LastSeparatorByBruteForce(path, delimiters, leadBytes);
  // `found` counts from 1: "a.b/c" gives 4, a slash, so noExt; "a." gives 2 and an empty key.
  bool hasExtension = found > 0 && path[found - 1] == '.';
  Check(key == (hasExtension ? path.substr(found) : std::string_view("noExt")),
        "the key is what follows the last dot, or noExt");
  if (key != "noExt") {
    Check(key.size() < path.size() && path.substr(path.size() - key.size()) == key &&
              path[path.size() - key.size() - 1] == '.',
          "the key is a suffix of the path after a dot");
    // A backslash after the lead byte 0x81 belongs to that character, so the key may hold it.
    for (std::size_t i = path.size() - key.size(); i < path.size(); ++i)
      Check(path[i] == '\0' || delimiters.find(path[i]) == std::string_view::npos ||
                EndsDoubleByte(path, i, leadBytes),
            "the key holds no delimiter of its own");
  }
  return 0;
}
