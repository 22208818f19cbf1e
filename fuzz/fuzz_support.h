// What the fuzz targets share: a check that stops the run with the input
// saved, and the lead-byte sets an input chooses from.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/text.h"

/// Stops the fuzzer with `what` when a property does not hold; libFuzzer
/// then keeps the input that broke it.
inline void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "property broken: %s\n", what);
  std::abort();
}

/// No lead bytes, or the double-byte sets of code pages 932 and 936;
/// every lead byte is 0x81 or above, so none is an ASCII delimiter.
inline LeadByteSet LeadBytesFor(unsigned char choice) {
  switch (choice % 3) {
    case 1: return MakeLeadByteSet({{0x81, 0x9F}, {0xE0, 0xFC}});
    case 2: return MakeLeadByteSet({{0x81, 0xFE}});
    default: return LeadByteSet();
  }
}

/// True when byte `index` of `text` ends a two-byte character: the run of
/// lead bytes right before it is odd. Counted here, apart from the code
/// under test.
inline bool EndsDoubleByte(std::string_view text, std::size_t index, const LeadByteSet& leadBytes) {
  std::size_t run = 0;
  for (std::size_t i = index; i > 0 && leadBytes.test(static_cast<unsigned char>(text[i - 1])); --i)
    ++run;
  return run % 2 == 1;
}

/// The position, from 1, of the last byte that is in `delimiters`, is not
/// NUL and ends no two-byte character; 0 when there is none. Checks every
/// byte, where the code under test steps over whole characters.
inline std::size_t LastSeparatorByBruteForce(std::string_view text, std::string_view delimiters,
                                             const LeadByteSet& leadBytes) {
  for (std::size_t i = text.size(); i > 0; --i) {
    char c = text[i - 1];
    if (c != '\0' && delimiters.find(c) != std::string_view::npos &&
        !EndsDoubleByte(text, i - 1, leadBytes))
      return i;
  }
  return 0;
}
