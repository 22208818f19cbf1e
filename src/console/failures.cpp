/*
 * Words I/O error codes and throws failures carrying the address they were raised from, which
 * ReportFailure turns into a code offset.
 */
#include "console/failures.h"

EInOutError::EInOutError(const OsError& error, const void* address)
    : Exception("EInOutError", InOutErrorMessage(error), address), code_(error.Code) {}

std::string InOutErrorMessage(const OsError& error) {
  // The code alone does not decide: 5 with Listed set gives "File access denied", without it "I/O
  // error 5".
  if (error.Listed) {
    switch (error.Code) {
      case 2: return "File not found";
      case 3: return "Invalid filename";
      case 4: return "Too many open files";
      case 5: return "File access denied";
      case 100: return "Read beyond end of file";
      case 101: return "Disk full";
      case 106: return "Invalid numeric input";
      default: break;
    }
  }
  return "I/O error " + std::to_string(error.Code);
}

// Kept out of line so that the return address is the raising call's own.
__attribute__((noinline)) void RaiseInOutError(const OsError& error) {
  throw EInOutError(error, __builtin_return_address(0));
}

__attribute__((noinline)) void RaiseConvertError(const std::string& message) {
  throw EConvertError(message, __builtin_return_address(0));
}
