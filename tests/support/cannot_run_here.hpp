#pragma once
// For a test that cannot run on this machine (no display, no Xvfb, no Russian locale). Run by
// hand it skips; where every test must run (scripts/test sets OSTREL_REQUIRE_ALL_TESTS=1) it fails
// with the same reason, so a green run never counts a test that did not run.
//   if (!std::getenv("DISPLAY")) OSTREL_CANNOT_RUN_HERE() << "no display";

#include <gtest/gtest.h>

#include <cstdlib>
#include <string_view>

namespace ostrel::testing {

inline bool all_tests_required() {
    const char* v = std::getenv("OSTREL_REQUIRE_ALL_TESTS");
    return v != nullptr && std::string_view(v) != "" && std::string_view(v) != "0";
}

}  // namespace ostrel::testing

// Streams like GTEST_SKIP() and returns from the test the same way.
#define OSTREL_CANNOT_RUN_HERE()                                                                \
    return GTEST_MESSAGE_(::ostrel::testing::all_tests_required()                               \
                              ? "Cannot run here, and OSTREL_REQUIRE_ALL_TESTS asks every test " \
                                "to run"                                                        \
                              : "",                                                             \
                          ::ostrel::testing::all_tests_required()                               \
                              ? ::testing::TestPartResult::kFatalFailure                        \
                              : ::testing::TestPartResult::kSkip)
