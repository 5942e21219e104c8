/*
 * Cuts bytes into packets of kPacketBytes and writes packets back to back with nothing between
 * them.
 */
#include "tools/capture/t42.h"

#include <cstring>

namespace teleslice {

T42Contents ParseT42(std::span<const uint8_t> bytes) {
    T42Contents contents;
    const size_t whole = bytes.size() / kPacketBytes;
    contents.packets.resize(whole);
    for (size_t i = 0; i < whole; ++i) std::memcpy(contents.packets[i].data(), bytes.data() + i * kPacketBytes, kPacketBytes);
    // Bytes after the last whole packet are counted, not kept: two packets and 5 bytes give whole
    // = 2 and tailBytes = 5.
    contents.tailBytes = bytes.size() - whole * kPacketBytes;
    return contents;
}

T42Contents ReadT42(const std::string& path) { return ParseT42(ReadWholeFile(path)); }

void WriteT42(OutputFile& out, std::span<const Packet> packets) {
    for (const Packet& packet : packets) out.Write(packet.data(), packet.size());
}

}  // namespace teleslice
