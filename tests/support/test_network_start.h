#pragma once

// Starting the test network from a test: skipped where this machine gives no
// network namespaces, failed on any other set-up fault.

#include <gtest/gtest.h>

#include <memory>

#include "tests/support/test_network.h"

namespace launcher::test {

// Nothing once the test has been skipped or failed.
inline std::unique_ptr<TestNetwork> start_test_network(const TestNetwork::Options& options) {
  auto net = TestNetwork::start(options);
  if (net) return std::move(*net);
  if (net.error().starts_with(kNoNamespacesText)) {
    [&] { GTEST_SKIP() << net.error(); }();
  } else {
    ADD_FAILURE() << net.error();
  }
  return nullptr;
}

}  // namespace launcher::test
