/*
 * Checks the lines of text written for one decoded packet. RecordLine gives plain numbers and hex,
 * while PacketLine picks its layout from the packet's address: header, display row, another row,
 * or an address that does not decode. Packets are composed from page text or built by hand, then
 * wrapped by RecordOf with a field, line and flags.
 */
#include "tools/decoding/sample_writers.h"

#include "teletext/compose.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace teleslice {
namespace {

SampleRecord RecordOf(const Packet& packet, int64_t field = 21, uint16_t line = 7, uint16_t flags = 1) {
    // Static storage outlives the call, so a record that refers to it stays usable. The next call
    // overwrites it, so finish with one record before making another.
    static Packet stored;
    stored = packet;
    return SampleRecord{.field = field, .fieldFlags = flags, .lineNumber = line, .packet = stored};
}

TEST(RecordLine, FieldLineFlagsAndHexBytes) {
    Packet packet{};
    // The largest value is 41 × 6 = 246, so no byte wraps and all 42 differ; a swapped or repeated
    // byte would show.
    for (size_t i = 0; i < packet.size(); ++i) packet[i] = static_cast<uint8_t>(i * 6);
    std::string hex;
    for (size_t i = 0; i < packet.size(); ++i) hex += fmt::format("{:02x}", packet[i]);
    EXPECT_EQ(RecordLine(RecordOf(packet, 1234, 22, 2)), "1234 22 2 " + hex);
}

TEST(PacketLine, HeaderRowShowsPageSubcodeControlAndText) {
    const auto packets = ComposePages("page 1A5\nsubcode 0002\ncontrol erase subtitle\nheader News {red}now\n", "t");
    EXPECT_EQ(PacketLine(RecordOf(packets[0])),
              "     21   7  1/00  P1A5 0002 erase subtitle  |News  now                       |");
}

TEST(PacketLine, DisplayRowShowsItsFortyCharactersWithParityMarks) {
    auto packets = ComposePages("page 300\nrow 12 Hello £\n", "t");
    // Two address bytes come before the text, so column 1 is byte 3. Flipping its top bit breaks
    // odd parity, and the character prints as U+FFFD.
    packets[1][2 + 1] ^= 0x80;  // 'e'
    EXPECT_EQ(PacketLine(RecordOf(packets[1], 5, 300)),
              "      5 300  3/12  |H\uFFFDllo £" + std::string(33, ' ') + "|");
}

TEST(PacketLine, OtherRowsAndBrokenAddresses) {
    Packet packet = EncodeRowPacket(8, 30, std::array<uint8_t, kRowColumns>{});
    EXPECT_EQ(PacketLine(RecordOf(packet)), "     21   7  8/30  packet 30 (not a display row)");
    packet[0] = 0x01;  // two bits from any codeword
    packet[1] = 0x04;
    EXPECT_EQ(PacketLine(RecordOf(packet)), "     21   7  ?/??  address does not decode (01 04)");
}

TEST(OutputFormatNames, EveryFormatHasItsName) {
    const auto& names = OutputFormatNames();
    EXPECT_EQ(names.at("t42"), OutputFormat::T42);
    EXPECT_EQ(names.at("samples"), OutputFormat::Samples);
    EXPECT_EQ(names.at("records"), OutputFormat::Records);
    EXPECT_EQ(names.at("text"), OutputFormat::Text);
}

}  // namespace
}  // namespace teleslice
