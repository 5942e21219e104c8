// Packet 8/30 as libzvbi, an independent decoder (Debian's libzvbi-dev),
// reads it: the same network codes, time and offset.
#include "teletext/broadcast_data.h"
#include "tests/support/broadcast_samples.h"

#include <gtest/gtest.h>
#include <libzvbi.h>

namespace teleslice {
namespace {

TEST(BroadcastData, PeerDecoderReadsTheSamePacket) {
    const Packet p1 = EncodeBroadcastData(Format1());
    unsigned int cni = 0;
    ASSERT_TRUE(vbi_decode_teletext_8301_cni(&cni, p1.data()));
    EXPECT_EQ(cni, 0x3F01u);
    time_t utc = 0;
    int east = 0;
    ASSERT_TRUE(vbi_decode_teletext_8301_local_time(&utc, &east, p1.data()));
    // Day 40587 is 1 January 1970, so the difference of 20812 days turns the sent date into Unix
    // time.
    EXPECT_EQ(utc, time_t{(61399 - 40587) * 86400LL + 17 * 3600 + 30 * 60 + 5});
    EXPECT_EQ(east, 3600);

    BroadcastData west = Format1();
    west.time->offsetHalfHours = -7;
    ASSERT_TRUE(vbi_decode_teletext_8301_local_time(&utc, &east, EncodeBroadcastData(west).data()));
    // The offset is sent in half hours and read back in seconds, so seven of them west are -7 *
    // 1800 = -12600.
    EXPECT_EQ(east, -7 * 1800);

    // Format 2 spreads the code over several nibbles. With a single bit set at a time, a misplaced
    // bit names itself in the failure message.
    for (int bit = 0; bit < 16; ++bit) {
        const auto code = static_cast<uint16_t>(1u << bit);
        ASSERT_TRUE(vbi_decode_teletext_8302_cni(&cni, EncodeBroadcastData({.format = 2, .network = code}).data()));
        EXPECT_EQ(cni, code) << std::hex << code;
    }
    ASSERT_TRUE(vbi_decode_teletext_8302_cni(&cni, EncodeBroadcastData({.format = 2, .network = 0x1DC1}).data()));
    EXPECT_EQ(cni, 0x1DC1u);
}

}  // namespace
}  // namespace teleslice
