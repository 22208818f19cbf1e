// A test that needs a locale skips, visibly, where it is not installed; where
// MURV_REQUIRE_LOCALES is set (scripts/test-all, whose machines install
// every locale) a missing locale fails the test instead, so that no case
// is lost to a skip nobody reads.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

/// Skips the test for a missing locale, or fails it where locales are required.
#define SKIP_FOR_MISSING_LOCALE(reason)                     \
  do {                                                      \
    if (std::getenv("MURV_REQUIRE_LOCALES")) {              \
      FAIL() << reason << " (MURV_REQUIRE_LOCALES is set)"; \
    }                                                       \
    GTEST_SKIP() << reason;                                 \
  } while (false)
