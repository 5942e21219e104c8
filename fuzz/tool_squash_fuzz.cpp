// Squash over any packets: each 42 bytes of the input a packet, a few of
// them rewritten into headers and rows of a handful of pages so that copies
// meet and are voted, some with reliabilities (any floats, NaN and infinity
// included), recordings ended at any point, any threshold and min-copies.
// What comes out must be whole transmissions of the pages that went in:
// each subpage's header first with its own page number, one vote per byte,
// counts within the bytes, and a stream every reader can take, down to the
// TTI pages written from it.
#include "fuzz/fuzz_input.h"
#include "teletext/coding.h"
#include "teletext/pages.h"
#include "teletext/squash.h"
#include "teletext/tti.h"

#include <cmath>
#include <cstring>
#include <set>

using fuzzing::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::FuzzInput in(data, size);
    teleslice::SquashOptions options;
    options.groupDifference = in.Below(101) / 100.0;
    options.minCopies = in.Below(4);
    const uint8_t rewrite = in.Take<uint8_t>();  // how often a packet is made a header or row of a few pages
    teleslice::Squasher squasher(options);

    std::set<std::pair<int, int>> headersIn;  // magazine and page of every readable header added
    while (in.Remaining() >= teleslice::kPacketBytes) {
        const auto bytes = in.Bytes(teleslice::kPacketBytes);
        teleslice::Packet packet;
        std::memcpy(packet.data(), bytes.data(), packet.size());
        const uint8_t how = packet[41];
        if (how < rewrite) {
            // Magazine 1 or 2, row 0, 1 to 3 or 26 to 28; a header of page 00 or 01.
            const int magazine = 1 + (packet[40] & 1);
            const int rows[] = {0, 0, 1, 2, 3, 26, 27, 28};
            const int row = rows[packet[39] & 7];
            packet[0] = teleslice::kHamming84Encode[(magazine & 7) | (row & 1) << 3];
            packet[1] = teleslice::kHamming84Encode[(row >> 1) & 0xF];
            if (row == 0) {
                packet[2] = teleslice::kHamming84Encode[packet[38] & 1];
                packet[3] = teleslice::kHamming84Encode[0];
            }
        }
        // The page a header names, its control-only bytes 8 and 9 aside, which
        // squash votes rather than needs.
        if (const auto address = teleslice::DecodeAddress(packet); address && address->row == 0) {
            teleslice::Packet named = packet;
            named[8] = named[9] = teleslice::kHamming84Encode[0];
            if (const auto header = teleslice::DecodePageHeader(named, *address))
                headersIn.insert({header->magazine, header->page});
        }
        if (how & 0x10) {
            teleslice::ByteReliability reliability;
            const auto floats = in.Bytes(sizeof reliability);
            reliability.fill(1.0f);
            if (!floats.empty()) std::memcpy(reliability.data(), floats.data(), floats.size());
            squasher.Add(packet, &reliability);
        } else {
            squasher.Add(packet);
        }
        if ((how & 0x0F) == 0x0F) squasher.EndInput();
    }

    const teleslice::SquashResult result = squasher.Finish();
    for (const teleslice::SquashedSubpage& sub : result.subpages) {
        Check(!sub.packets.empty() && sub.packets.size() == sub.votes.size(), "a vote per packet, and a header");
        Check(sub.transmissions >= std::max(1u, options.minCopies), "a subpage seen fewer times than asked");
        Check(sub.changed <= sub.packets.size() * teleslice::kPacketBytes, "more bytes changed than the subpage has");
        Check(sub.doubtful <= sub.packets.size() * teleslice::kPacketBytes, "more bytes doubtful than it has");
        Check(sub.firstPacket <= sub.lastPacket, "its latest header before its first");
        const auto address = teleslice::DecodeAddress(sub.packets[0]);
        Check(address && address->row == 0, "a subpage that does not start with its header");
        const auto header = teleslice::DecodePageHeader(sub.packets[0], *address);
        Check(header && header->magazine == sub.key.magazine && header->page == sub.key.page &&
                  header->subcode == sub.key.subcode,
              "a subpage's header names another page");
        for (size_t i = 1; i < sub.packets.size(); ++i) {
            const auto row = teleslice::DecodeAddress(sub.packets[i]);
            Check(row && row->magazine == sub.key.magazine && row->row != 0, "a row outside its subpage");
        }
        for (const auto& votes : sub.votes)
            for (const auto& vote : votes) Check(vote.agreeing <= vote.copies, "more copies agree than voted");
    }

    teleslice::PageCollector collector;
    for (const teleslice::Packet& p : teleslice::SquashedPackets(result)) collector.Add(p);
    size_t written = 0;
    for (const teleslice::TeletextPage* page : collector.Pages()) {
        Check(headersIn.count({page->magazine, page->page}) == 1, "a page that no header named");
        if (written++ < 4) (void)teleslice::PageTti(*page, "fuzz");
    }
    return 0;
}
