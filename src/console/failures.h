// The failures that end a run through the failure report. Nothing in the
// program catches them before the entry does.
#pragma once

#include <string>

#include "platform/platform.h"

/// A failure: its class name, its message and the code address that raised it.
class Exception {
 public:
  Exception(std::string className, std::string message, const void* address)
      : className_(std::move(className)), message_(std::move(message)), address_(address) {}
  virtual ~Exception() = default;

  /// The class name the failure report shows.
  const std::string& ClassName() const { return className_; }
  /// The message the failure report shows.
  const std::string& Message() const { return message_; }
  /// The code address that raised the failure.
  const void* Address() const { return address_; }

 private:
  std::string className_;
  std::string message_;
  const void* address_;
};

/// Standard output could not be written.
class EInOutError : public Exception {
 public:
  EInOutError(const OsError& error, const void* address);
  /// The runtime's error code.
  int Code() const { return code_; }

 private:
  int code_;
};

/// A date that cannot be formed.
class EConvertError : public Exception {
 public:
  EConvertError(std::string message, const void* address)
      : Exception("EConvertError", std::move(message), address) {}
};

/// Memory is exhausted.
class EOutOfMemory : public Exception {
 public:
  explicit EOutOfMemory(const void* address)
      : Exception("EOutOfMemory", "Out of memory", address) {}
};

/// The message for an I/O error code.
std::string InOutErrorMessage(const OsError& error);

/// Raises EInOutError at the caller's code position.
[[noreturn]] void RaiseInOutError(const OsError& error);

/// Raises EConvertError at the caller's code position.
[[noreturn]] void RaiseConvertError(const std::string& message);
