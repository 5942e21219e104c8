// Broadcast service data, packet 8/30: in format 1 the network's
// identification code (NI), the date and time in UTC with the local offset;
// in format 2 the country and network identification (CNI) of the
// programme delivery data; in both the initial page and a 20-character
// status display. And what a capture's 8/30 packets said, for the summaries.
#pragma once

#include "teletext/page_links.h"
#include "teletext/coding.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace teleslice {

constexpr int kBroadcastMagazine = 8;
constexpr int kBroadcastRow = 30;
constexpr size_t kStatusColumns = 20;
// Packet bytes after the address: the designation code (Hamming 8/4; 0 and
// 1 are format 1, 2 and 3 format 2), the initial page (six bytes), thirteen
// bytes that differ between the formats (format 2: Hamming 8/4 nibbles),
// and the status display.
constexpr size_t kInitialPageByte = 3;
constexpr size_t kFormatDataByte = 9;
constexpr size_t kStatusByte = 22;
static_assert(kStatusByte + kStatusColumns == kPacketBytes, "the status display ends the packet");
constexpr int kFirstFormat2Designation = 2;

struct BroadcastTime {
    int32_t modifiedJulianDate = 0;  // days since 17 November 1858
    int hour = 0;                    // UTC, 0 to 23
    int minute = 0;
    int second = 0;
    int offsetHalfHours = 0;  // local time minus UTC, in half hours, -31 to 31
    auto operator<=>(const BroadcastTime&) const = default;
};

struct BroadcastData {
    int format = 1;  // 1 or 2
    std::optional<PageAddress> initialPage = std::nullopt;  // empty when it cannot be read or names no page
    // NI (format 1: 16 bits, not error protected) or CNI (format 2: 16 bits
    // from Hamming 8/4 nibbles); empty when a nibble of the CNI cannot be
    // corrected.
    std::optional<uint16_t> network = std::nullopt;
    std::optional<BroadcastTime> time = std::nullopt;  // format 1, when every digit is a digit and in range
    std::array<uint8_t, kStatusColumns> status{};  // as received, parity bits included
};

bool IsBroadcastPacket(const PacketAddress& address);

// Nothing when the packet is not 8/30 or its designation code is not one of
// formats 1 and 2 (or cannot be read).
std::optional<BroadcastData> DecodeBroadcastData(const Packet& packet, HammingCounts* counts = nullptr);
// status holds 7-bit codes here; network and time are sent when present
// (an absent time is sent as all zero digits, an absent network as 0000).
Packet EncodeBroadcastData(const BroadcastData& data);

struct CivilDate {
    int year;
    int month;  // 1 to 12
    int day;    // 1 to 31
};
CivilDate DateOfModifiedJulianDay(int32_t mjd);
int32_t ModifiedJulianDay(const CivilDate& date);

// One packet in a line: "format 1, NI 7E57, initial page 100, 2025-12-23
// 18:50:00 UTC, local time 19:50:00 (+01:00), status |TELESLICE sample    |"
std::string BroadcastDataText(const BroadcastData& data);

// "2026-12-25 17:30:00 UTC, local time 18:30:00 (+01:00)"
std::string BroadcastTimeText(const BroadcastTime& time);

// Every 8/30 packet of a stream, folded: networks with how often each was
// sent (an NI has no error protection, so a rare one is likely a damaged
// one; all are shown, none dropped), the first and last time, the initial
// pages, and the status displays mended across repetitions as rows of pages
// are. Initial pages and statuses that disagree are all shown with their
// counts, as the networks are.
class BroadcastDataCollector {
public:
    void Add(const Packet& packet);

    uint64_t Packets() const { return packets_; }
    // "broadcast service data (8/30): ..." lines, each ending in a newline;
    // empty when no 8/30 packet was seen.
    std::string Text() const;

private:
    uint64_t packets_ = 0;
    uint64_t unreadable_ = 0;  // 8/30 packets of another or an unreadable designation
    std::map<std::pair<int, uint16_t>, uint64_t> networks_;  // (format, code) -> packets
    std::optional<BroadcastTime> firstTime_;
    std::optional<BroadcastTime> lastTime_;
    std::map<PageAddress, uint64_t> initialPages_;  // page -> packets
    struct Status {
        std::array<uint8_t, kStatusColumns> bytes{};
        uint64_t packets = 0;
    };
    std::vector<Status> statuses_;  // in the order first received
};

}  // namespace teleslice
