// The message pump step the directory query calls between reply lines.
#pragma once

// Handles the events waiting in the user-interface thread's queue, except
// user input, which waits until the reply has been read; true when there
// was something to handle.
bool PumpOneMessage();

// True while PumpOneMessage is handling events: whatever arrives then must
// not touch the request being read and is put off until the reply is read.
bool pump_active();

// How many pump steps have run, and the longest stretch between two of them
// in microseconds (for measuring how responsive the window stays).
struct PumpStats {
    long steps = 0;
    long longest_gap_us = 0;
};
PumpStats pump_stats();
void pump_stats_reset();
