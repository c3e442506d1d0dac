// A manager on a fresh virtual radio, with a recording host on it.
#pragma once

#include <gtest/gtest.h>

#include "discovery/manager.h"
#include "discovery_recorder.h"
#include "pelorin64.h"
#include "pelorin64_sim.h"
#include "support/sim_fixture.h"

namespace pelorin::test {

constexpr uint32_t Forever = 0xFFFFFFFFu;
constexpr uint32_t IdleDeadlineMs = SimIdleDeadlineMs;

// The radio is reset before the manager is made; the manager is freed before
// the radio has to fall idle.
class TDiscoveryTest : public TSimFixture {
   protected:
    void SetUp() override {
        TSimFixture::SetUp();
        Manager = BLEmanager_create();
        ASSERT_NE(Manager, nullptr);
        Host.Assign(Manager);
    }
    void TearDown() override {
        BLEmanager_free(Manager);
        TSimFixture::TearDown();
    }

    static bool Idle() { return PelorinSim_WaitIdle(IdleDeadlineMs) == 1; }

    TPelorin* Manager = nullptr;  // a test that frees it sets it to null
    TRunRecorder Host;
};

}  // namespace pelorin::test
