// Packet 8/30 contents the broadcast data tests share: a status line padded
// with spaces, and one format 1 packet with every field set.
#pragma once

#include "teletext/broadcast_data.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace teleslice {

inline std::array<uint8_t, kStatusColumns> Status(std::string_view text) {
    std::array<uint8_t, kStatusColumns> status;
    status.fill(' ');
    std::copy_n(text.begin(), std::min(text.size(), status.size()), status.begin());
    return status;
}

// 17:30:05 UTC on MJD 61399, one hour ahead; initial page 100.
inline BroadcastData Format1() {
    return BroadcastData{
        .format = 1,
        .initialPage = PageAddress{.magazine = 1, .page = 0x00, .subcode = kAnySubcode},
        .network = 0x3F01,
        .time = BroadcastTime{.modifiedJulianDate = 61399, .hour = 17, .minute = 30, .second = 5, .offsetHalfHours = 2},
        .status = Status("Teleslice sample"),
    };
}

}  // namespace teleslice
