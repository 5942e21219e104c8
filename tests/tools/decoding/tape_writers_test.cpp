// How decode writes the tape decoder's packets: the marks of records and
// the doubtful bytes text names, as runs.
#include "tools/decoding/tape_writers.h"

#include "teletext/coding.h"

#include <gtest/gtest.h>

namespace teleslice {
namespace {

// Every text byte is a space with valid parity, so whatever the writers say about doubtful bytes
// comes from the marks and not from the data.
TapePacket RowPacket(std::initializer_list<size_t> doubtful) {
    TapePacket packet;
    packet.fieldIndex = 3;
    packet.lineNumber = 9;
    packet.fieldFlags = 2;
    packet.bytes.fill(WithOddParity(' '));
    // Magazine 1, row 1.
    packet.bytes[0] = kHamming84Encode[1 | (1 & 1) << 3];
    // The first address byte holds the magazine and the row's lowest bit (1 + 8 = 9); this one
    // holds the row's upper four bits, 0 for row 1.
    packet.bytes[1] = kHamming84Encode[1 >> 1];
    for (const size_t i : doubtful) packet.marks.doubtful[i] = true;
    return packet;
}

TEST(TapeWriters, RecordsEndInAMarkForEveryByte) {
    const TapePacket packet = RowPacket({0, 7, 8, 41});
    const std::string line = TapeRecordLine(packet);
    const std::string marks = "?......??................................?";
    ASSERT_EQ(marks.size(), kPacketBytes);
    EXPECT_EQ(line.substr(0, 6), "3 9 2 ");
    // The last 43 characters are one space and 42 marks, one for each packet byte.
    EXPECT_EQ(line.substr(line.size() - 43), " " + marks);
}

TEST(TapeWriters, TextNamesTheDoubtfulBytesAsRuns) {
    const struct {
        std::initializer_list<size_t> doubtful;
        std::string ending;
    } cases[] = {
        {{}, "|"},
        {{5}, "|  doubtful bytes: 5"},
        {{0, 1, 2, 10, 12, 13, 41}, "|  doubtful bytes: 0-2 10 12-13 41"},
    };
    // Neighbours join, so 0, 1, 2 become 0-2 while 10 stands alone. Byte 41 checks that a run
    // reaching the packet's end is still written, and an empty list adds nothing after the bar.
    for (const auto& c : cases) {
        const std::string line = TapePacketLine(RowPacket(c.doubtful));
        SCOPED_TRACE(line);
        EXPECT_EQ(line.substr(0, 17), "      3   9  1/01");
        EXPECT_EQ(line.substr(line.size() - c.ending.size()), c.ending);
    }
}

}  // namespace
}  // namespace teleslice
