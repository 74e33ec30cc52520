/*
 * Replaces the transport's clock and wait hooks. A wait that finds nothing to read costs only a 20
 * ms poll, yet it moves fake_now on by the full seconds the caller asked for. The destructor
 * restores the default hooks.
 */
#include "tests/support/fake_clock.h"

#include "transport/ardp.h"
#include "transport/net.h"

namespace {
constexpr int kPollMs = 20;
}

int32_t fake_now = 1000000;

int32_t fake_clock() { return fake_now; }

int fake_wait(int fd, int32_t seconds) {
    const int ready = net_wait_readable(fd, kPollMs);
    if (ready == 0) fake_now += seconds;
    return ready;
}

FakeClock::FakeClock(int32_t start) {
    fake_now = start;
    ardp_clock = fake_clock;
    ardp_wait = fake_wait;
}

FakeClock::~FakeClock() {
    ardp_clock = ardp_clock_default;
    ardp_wait = ardp_wait_default;
}
