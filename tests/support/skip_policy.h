// Skips for a missing environment (a network namespace, root, an X server, a peer program): ctest shows
// the program as skipped, and with ZO_TESTS_MUST_RUN set they fail it instead.
#pragma once

#include <gtest/gtest.h>
#include "skip_policy.h"

namespace zotest {

// Starts the message of a skip that the environment forced.
inline constexpr const char kMissingEnvironment[] = "missing environment: ";

}  // namespace zotest

// Use as ZO_SKIP_MISSING(): ZO_SKIP_MISSING() << "no X server";
#define ZO_SKIP_MISSING() GTEST_SKIP() << ::zotest::kMissingEnvironment
