// SPDX-License-Identifier: Apache-2.0
// Fixture for tests that talk to the scripted fake of the serial calls.
#ifndef VUROVOD_TESTS_API_FAKE_PORT_FIXTURE_H
#define VUROVOD_TESTS_API_FAKE_PORT_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "../fake/fake_comm.h"
#include "support.h"

namespace testsupport {

// The device name the exports are given; the fake ignores it.
const char fakePort[] = "/dev/ttyFAKE0";

// Everything a whole exchange writes to the port: the opening sequence, the
// frame STX text ETX and the closing sequence.
inline std::string wireOf(const std::string &frameText) {
    return openingSequence + framed(frameText) + closingSequence;
}

// A fresh scripted port and a temporary HOME for every test.
class FakePortTest : public ::testing::Test {
  protected:
    void SetUp() override { fake::reset(); }

    TempHome home;
};

} // namespace testsupport

#endif
