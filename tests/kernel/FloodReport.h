#pragma once
// The numbered reports of a flood, as the test devices send them and tarvex_hidcheck counts
// them: data byte 0 'F', bytes 1-4 the sequence number from 0, bytes 5-12 the steady clock's
// time of sending in nanoseconds (both big-endian), 0xFF after. Report ID byte first (0).

#include "platform/sources/SimDeviceBehaviour.h"

#include <chrono>
#include <cstdint>

inline constexpr std::uint8_t kFloodMarker = 'F';

inline platform::Report floodReport(std::uint64_t sequence,
                                    std::chrono::steady_clock::time_point sent) {
    const auto putBigEndian = [](std::uint64_t value, int bytes, std::uint8_t* to) {
        for (int byte = 0; byte < bytes; ++byte)
            to[byte] = static_cast<std::uint8_t>(value >> (8 * (bytes - 1 - byte)));
    };
    platform::Report report(platform::SimLocatorReportLength, 0xFF);
    report[0] = 0;
    report[1] = kFloodMarker;
    putBigEndian(sequence, 4, &report[2]);
    putBigEndian(
        static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(sent.time_since_epoch()).count()),
        8, &report[6]);
    return report;
}
