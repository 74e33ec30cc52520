// A calendar clock that tests move by hand, so that time-outs are reached
// without sleeping through them.
#pragma once

#include <cstdint>

extern int32_t fake_now;
int32_t fake_clock();
// The blocking wait of the transport: polls the socket briefly and, when
// nothing came, moves the clock on by the seconds the caller would have waited.
int fake_wait(int fd, int32_t seconds);

// Installs fake_clock and fake_wait in the transport while alive.
class FakeClock {
public:
    explicit FakeClock(int32_t start = 1000000);
    ~FakeClock();
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;
};
