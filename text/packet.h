// One ARDP datagram and its text. The record is declared here, below the
// transport, because the input sources read reply text straight out of packet
// chains; allocating, sending and receiving packets is the transport's work.
#pragma once

#include <cstdint>

constexpr int PACKET_DATA_SIZE = 1534;      // storage for header and text
constexpr int PACKET_TEXT_OFFSET = 64;      // room for a header in front of new text
constexpr int PACKET_MAX_DATAGRAM = 1533;   // largest datagram read (plus its NUL)
constexpr int PACKET_MAX_TEXT = 1250;       // text octets composition puts in a packet

struct PACKET {
    int32_t seq = 0;  // 0..65535, the whole range a header can state
    int16_t length = 0;
    char* start = nullptr;
    char* text = nullptr;
    char* cursor = nullptr;
    char data[PACKET_DATA_SIZE] = {};
    PACKET* prev = nullptr;
    PACKET* next = nullptr;
};
