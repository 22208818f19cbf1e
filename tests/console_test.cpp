/*
 * Checks how failures are worded and raised: the message chosen for an error code, the report
 * built from an exception, and the exception that RaiseInOutError throws.
 */
#include "console/console.h"

#include <gtest/gtest.h>

namespace {

TEST(InOutErrorMessage, ChoosesTheMessageByCode) {
  // The same number reads differently by its flag: {5, true} has a message of its own, {5, false}
  // only the numbered one.
  const std::tuple<OsError, std::string> cases[] = {
      {{2, true}, "File not found"},
      {{3, true}, "Invalid filename"},
      {{4, true}, "Too many open files"},
      {{5, true}, "File access denied"},
      {{100, true}, "Read beyond end of file"},
      {{101, true}, "Disk full"},
      {{105, true}, "I/O error 105"},
      {{106, true}, "Invalid numeric input"},
      {{32, true}, "I/O error 32"},
      // A system code that only shares its number with a listed one.
      {{5, false}, "I/O error 5"},
      {{2, false}, "I/O error 2"},
  };
  for (const auto& [error, message] : cases) {
    SCOPED_TRACE(message);
    EXPECT_EQ(InOutErrorMessage(error), message);
    EXPECT_EQ(EInOutError(error, nullptr).Code(), error.Code);
  }
}

TEST(FailureReportText, NamesClassModulePositionAndMessage) {
  std::string end(LineEnd);
  // The position is padded to eight upper-case hex digits, so 0x1A2F4 prints as 0001A2F4.
  EXPECT_EQ(
      FailureReportText(EConvertError("Invalid argument to date encode", nullptr), "murv", 0x1A2F4),
      "Exception EConvertError in module murv at 0001A2F4." + end +
          "Invalid argument to date encode." + end);
  // A message that ends in a period gets no second one; an empty one none.
  EXPECT_EQ(FailureReportText(EConvertError("Done.", nullptr), "m", 0xABCDEF12),
            "Exception EConvertError in module m at ABCDEF12." + end + "Done." + end);
  EXPECT_EQ(FailureReportText(EConvertError("", nullptr), "m", 0),
            "Exception EConvertError in module m at 00000000." + end + end);
}

TEST(RaiseInOutError, CarriesCodeAndMessage) {
  try {
    RaiseInOutError({101, true});
    // Without this, a call that returned normally would pass the test.
    FAIL() << "nothing raised";
  } catch (const EInOutError& failure) {
    EXPECT_EQ(failure.ClassName(), "EInOutError");
    EXPECT_EQ(failure.Code(), 101);
    EXPECT_EQ(failure.Message(), "Disk full");
    // The tests above pass a null address themselves; here the raising function has to supply one.
    EXPECT_NE(failure.Address(), nullptr);
  }
}

}  // namespace
