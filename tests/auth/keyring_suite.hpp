// A test suite that shares one private keyring (bus and gnome-keyring) across
// its tests; each test process starts its own.
#pragma once

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "core/error.hpp"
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
  void TearDown() override {
    if (HasFailure() && keyring_ != nullptr) {
      std::cerr << "keyring daemon output:\n" << keyring_->log() << "\n";
    }
  }

  static inline PrivateKeyring* keyring_ = nullptr;
};

// ASSERT_TRUE(Succeeded(call)) shows the error's text when the call fails.
inline ::testing::AssertionResult Succeeded(const core::Status& status) {
  if (status) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << status.error().text();
}

}  // namespace vantler::testing
