// Squash: one transmission of each subpage, voted byte by byte from every
// transmission of it in one or many recordings. A service sends each page
// again and again, and a worn recording damages each copy somewhere else;
// the vote keeps what most copies, weighed by how sure each was, agree on.
//
// Packets come in reception order, each with the reliability of its bytes
// when the receiver gave one (nats: the log-likelihood margin of the value
// read over the next allowed value). Without one, a byte is weighed by its
// check: kCheckedByteNats when it passes, kCorrectedByteNats when Hamming
// had to correct it, and a byte or triplet that fails its check loses to
// any copy that passes, whatever their numbers. A parity check passed means
// less in a packet whose other bytes fail theirs (a random byte passes half
// the time): a packet's weights are scaled by 1 - 2f, f the share of its
// parity bytes that fail, and a row failing in half or more is left out.
//
// Copies of a subpage are grouped by magazine, page and subcode, then by
// likeness: a transmission whose bytes differ from a group's vote in more
// than SquashOptions::groupDifference of the bytes they both hold starts a
// group of its own, since a recording that spans days holds other text
// under the same page number. Each group is one subpage of the result.
//
// Within a group every byte of every packet (header, rows 1 to 25, X/26,
// X/27 and X/28, each of these by designation code) is voted on its own:
// Hamming 8/4 bytes by the nibble they carry, Hamming 24/18 triplets whole,
// and written back as their codewords. A row that only some copies carry
// comes from those, but one carried by fewer than 1 in kStrayRowShare is
// taken for a stray: the rows of the next page, received as this one's
// when the next page's header was lost. The header's last 8 characters, the clock, are not
// voted byte by byte: they are the clock most headers read alike (of those whose clock passed
// its parity), the latest on a tie: the latest header's where each time is read once.
#pragma once

#include "teletext/coding.h"
#include "teletext/pages.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace teleslice {

// The weight of a byte read without a reliability. A byte passes parity
// wrongly only with two bits wrong: at a bit error rate of 2%, where copies
// are still worth voting, that is about 1 in 50 of those that pass, 4 nats.
// A corrected Hamming byte already had a bit wrong, so less: 3 nats.
constexpr float kCheckedByteNats = 4.0f;
constexpr float kCorrectedByteNats = 3.0f;
// A vote won by a margin under this is doubtful, the threshold the tape
// decoder marks its bytes by, so that one copy of a byte is as doubtful
// voted as read: two checked copies that disagree are, one copy corrected
// by Hamming or in a packet with a few parity errors is not.
constexpr float kDoubtfulVoteNats = 3.0f;

// The share of bytes a transmission may differ in from a group and still
// belong to it. Measured by bench/squash_bench.cpp on the bundled sample's
// pages: worn copies with 5% of their bytes hit (one packet in eight whole)
// differ from their page in at most 17% of the bytes they share (4% for
// pages of 8 rows or more; small pages swing most), and at 20% of bytes hit
// in 25%. Two different pages of the sample differ in 61% or more, a page
// with half its rows rewritten in 30%, with a third of them in 20%. So a
// page edited in half its rows or more is another subpage; a smaller edit
// is voted with the text before it.
constexpr double kDefaultGroupDifference = 0.25;
// Fewer bytes than this in common (a transmission with no rows the group
// has): too few to tell, and it joins the group last added to.
constexpr unsigned kMinComparedBytes = 20;

// A recording loses a header now and then, and the rows that follow it
// join the page before. Such rows come in a few of a subpage's
// transmissions, where a row lost to noise misses from a few: of three
// recordings at the noise where none gives a page whole, each row came in
// two at least. Kept from one transmission in five.
constexpr unsigned kStrayRowShare = 5;

using ByteReliability = std::array<float, kPacketBytes>;

struct SquashOptions {
    double groupDifference = kDefaultGroupDifference;  // 0 to 1
    unsigned minCopies = 1;  // subpages seen fewer times are left out
};

// How one byte of the result was voted.
struct ByteVote {
    float margin = 0;       // nats by which the winning value led the next; 0 when no copy passed its check
    uint16_t agreeing = 0;  // copies that had the winning value (at most 65535 counted)
    uint16_t copies = 0;    // copies that had the byte
    bool Doubtful() const { return margin < kDoubtfulVoteNats; }
};
using PacketVotes = std::array<ByteVote, kPacketBytes>;

struct SquashedSubpage {
    PageKey key;
    // Header first, then X/27, X/28 and X/26 by designation code, then rows
    // 1 to 25: the order a page is composed in.
    std::vector<Packet> packets;
    std::vector<PacketVotes> votes;  // one per packet
    unsigned transmissions = 0;      // copies of the header voted
    unsigned changed = 0;            // bytes of the result at least one of its copies had otherwise
    unsigned doubtful = 0;           // bytes whose vote is doubtful
    unsigned strayRows = 0;          // rows left out as strays (see kStrayRowShare)
    // The largest share of bytes a copy differed in from the group when it
    // joined (see kDefaultGroupDifference): how near the threshold it came.
    double widestDifference = 0;
    uint64_t firstPacket = 0;        // reception index of its first header
    uint64_t lastPacket = 0;         // and of its latest
};

struct SquashStats {
    uint64_t packets = 0;
    uint64_t withoutAddress = 0;      // packets whose address failed Hamming
    uint64_t transmissions = 0;       // page headers read
    uint64_t garbled = 0;             // rows failing parity in half their bytes or more: noise, left out
    uint64_t belowMinCopies = 0;      // subpages left out by minCopies
    uint64_t headersOnly = 0;         // subpages of headers alone under a number with a hex digit, left out
};

struct SquashResult {
    // Packets 8/30 of each format and M/29 of each magazine and designation,
    // which belong to no page: of those that read, the latest with the
    // fewest failed checks.
    std::vector<Packet> service;
    // By magazine, page and subcode; groups of one subpage in the order
    // their first transmission came.
    std::vector<SquashedSubpage> subpages;
    SquashStats stats;
    // Where each packet went, for VotedInPlaceOf: per packet added, the
    // transmission it was part of (-1: none); per transmission, in the order
    // their headers came, the subpage it was voted into (-1: left out) and
    // its header's reception index.
    std::vector<int32_t> packetTransmission;
    std::vector<int32_t> transmissionSubpage;
    std::vector<uint64_t> transmissionHeader;
    // Per transmission, the packets of its subpage it carried a copy of.
    std::vector<std::vector<uint32_t>> transmissionPackets;
};

class Squasher {
public:
    explicit Squasher(SquashOptions options = {});
    ~Squasher();
    Squasher(const Squasher&) = delete;
    Squasher& operator=(const Squasher&) = delete;

    // reliability: per byte, nats (taken as 0 to 1000; NaN as 0); nothing to
    // weigh bytes by their checks.
    void Add(const Packet& packet, const ByteReliability* reliability = nullptr);
    // One recording ended: no page it left open takes the next one's rows.
    void EndInput();
    // Groups and votes everything added; the squasher starts empty again.
    SquashResult Finish();

private:
    struct State;
    SquashOptions options_;
    std::unique_ptr<State> state_;
};

// The share of the bytes two transmissions of a page (header first, rows
// after) both hold that differ, as grouping measures it: the header's text
// without the clock and rows 1 to 25, bytes that pass their parity check.
// Nothing when they hold fewer than kMinComparedBytes in common.
std::optional<double> TransmissionDifference(std::span<const Packet> a, std::span<const Packet> b);

// The vote of each cell a page shows (rows 0 to 24, columns 0 to 39), from
// the packets that carry them: row 0's header text and rows 1 to 24. Cells
// no packet carries, and the 8 columns before the header's text, have none.
using CellVotes = std::array<std::array<std::optional<ByteVote>, kRowColumns>, kPageRows>;
CellVotes VotesOfCells(const SquashedSubpage& subpage);

// For a reader that needs a recording's times (subtitles) and the vote's
// text: what stands in place of packet `reception` (counted from 0 over
// everything added) when the packets are sent again in their order. Where a
// transmission's header stood, the voted packets of its subpage that it
// carried (a transmission that erased its page and sent no rows stays one
// without rows); nothing for the rest of its packets, nor for a transmission
// left out; the packet itself where it was part of none (service packets,
// time-filling headers, rows of no page).
std::vector<Packet> VotedInPlaceOf(const SquashResult& result, uint64_t reception, const Packet& itself);

// The result as a stream of packets others read: the service packets, then
// every subpage, header first. Where two subpages share a page number, a
// reader that keeps the latest shows the later text.
std::vector<Packet> SquashedPackets(const SquashResult& result);

}  // namespace teleslice
