// A GoogleTest fixture around the virtual radio: every test starts from an
// empty world (adapter present, no peripheral, no fault) and ends only when
// every event the radio queued has been delivered and handled.
//
//   class MyTest : public pelorin::test::TSimFixture {};
//   class MyTable : public pelorin::test::TSimFixtureWith<::testing::TestWithParam<TCase>> {};
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "pelorin64_sim.h"

namespace pelorin::test {

// Deadline for the radio to fall idle, in milliseconds.
constexpr uint32_t SimIdleDeadlineMs = 5000;

template <class TBase>
class TSimFixtureWith : public TBase {
   protected:
    void SetUp() override {
        TBase::SetUp();
        PelorinSim_Reset();
    }
    void TearDown() override {
        EXPECT_EQ(PelorinSim_WaitIdle(SimIdleDeadlineMs), 1) << "the virtual radio did not fall idle";
        TBase::TearDown();
    }
    // Waits until every queued event has been handled; fails the test on the deadline.
    static bool WaitIdle(uint32_t deadline_ms = SimIdleDeadlineMs) {
        const bool idle = PelorinSim_WaitIdle(deadline_ms) == 1;
        EXPECT_TRUE(idle) << "the virtual radio did not fall idle";
        return idle;
    }
};

using TSimFixture = TSimFixtureWith<::testing::Test>;

}  // namespace pelorin::test
