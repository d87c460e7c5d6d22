// A test suite that shares one private keyring (bus and gnome-keyring) across
// its tests; each test process starts its own.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fakes/keyring.hpp"

namespace vantler::testing {

class KeyringSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string error;
    keyring_ = PrivateKeyring::Start(PrivateKeyring::Provider::kGnomeKeyring, &error).release();
    ASSERT_NE(keyring_, nullptr) << error;
  }
  static void TearDownTestSuite() {
    delete keyring_;
    keyring_ = nullptr;
  }
  void SetUp() override { ASSERT_NE(keyring_, nullptr) << "the private keyring did not start"; }

  static inline PrivateKeyring* keyring_ = nullptr;
};

}  // namespace vantler::testing
