/*
 * Builds a map of the code protecting each byte of a packet and tests single bytes against such a
 * map's entries. The layout starts with no protection beyond the address, and ranges are filled in
 * as the row and designation allow. The overload taking a packet address starts from the row's
 * layout and adds the broadcast fields, so PassesCheck accepts whatever bytes remain unassigned.
 */
#include "teletext/packet_layout.h"

#include "teletext/broadcast_data.h"
#include "teletext/page_links.h"
#include "teletext/pages.h"

namespace teleslice {

PacketProtection ProtectionOf(int row, std::optional<uint8_t> designation) {
    PacketProtection p;
    p.fill(ByteProtection::kNone);
    p[0] = p[1] = ByteProtection::kHamming84;
    const auto fill = [&p](size_t from, size_t to, ByteProtection protection) {
        for (size_t i = from; i < to; ++i) p[i] = protection;
    };
    // Rows past the last branch keep only the address protection set above.
    if (row == 0) {
        fill(2, kHeaderTextOffset, ByteProtection::kHamming84);
        fill(kHeaderTextOffset, kPacketBytes, ByteProtection::kOddParity);
    } else if (row <= 25) {
        fill(2, kPacketBytes, ByteProtection::kOddParity);
    } else if (row <= kMagazineDesignationRow) {
        p[kDesignationOffset] = ByteProtection::kHamming84;
        if (!designation) return p;
        if (row == kLinksRow && *designation < kFirstTripletLinksDesignation) {
            // The end of a range is exclusive, so the + 1 takes in the control byte itself.
            fill(kFirstLinkByte, kLinkControlByte + 1, ByteProtection::kHamming84);
        } else {
            fill(kFirstTripletOffset, kFirstTripletOffset + 3 * kTripletsPerPacket, ByteProtection::kHamming2418);
        }
    }
    return p;
}

PacketProtection ProtectionOf(const PacketAddress& address, std::optional<uint8_t> designation) {
    if (!IsBroadcastPacket(address)) return ProtectionOf(address.row, designation);
    PacketProtection p = ProtectionOf(address.row, designation);
    const auto fill = [&p](size_t from, size_t to, ByteProtection protection) {
        for (size_t i = from; i < to; ++i) p[i] = protection;
    };
    fill(kDesignationOffset, kFormatDataByte, ByteProtection::kHamming84);
    // With an unreadable designation the format is unknown, so the data bytes stay unchecked; the
    // status bytes are parity either way.
    if (designation && *designation >= kFirstFormat2Designation)
        fill(kFormatDataByte, kStatusByte, ByteProtection::kHamming84);
    fill(kStatusByte, kPacketBytes, ByteProtection::kOddParity);
    return p;
}

bool PassesCheck(ByteProtection protection, uint8_t byte) {
    switch (protection) {
    case ByteProtection::kHamming84: return kHamming84Decode[byte] != kHammingUncorrectable;
    case ByteProtection::kOddParity: return HasOddParity(byte);
    case ByteProtection::kHamming2418:
    case ByteProtection::kNone: return true;
    }
    // Reached only by a value outside the enumeration, which passes like an unprotected byte.
    return true;
}

}  // namespace teleslice
