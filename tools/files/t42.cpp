/*
 * Cuts a run of bytes into packets purely by position, as the format has no header or separator to
 * check, and writes packets back the same way.
 */
#include "tools/files/t42.h"

#include "tools/errors.h"

#include <fmt/format.h>

#include <cctype>
#include <cstring>

namespace teleslice {

T42Contents ParseT42(std::span<const uint8_t> bytes) {
    T42Contents contents;
    const size_t whole = bytes.size() / kPacketBytes;
    contents.packets.resize(whole);
    for (size_t i = 0; i < whole; ++i) std::memcpy(contents.packets[i].data(), bytes.data() + i * kPacketBytes, kPacketBytes);
    // With 42-byte packets, 100 bytes give 2 packets and a tail of 16.
    contents.tailBytes = bytes.size() - whole * kPacketBytes;
    return contents;
}

T42Contents ReadT42(const std::string& path) {
    T42Contents contents = ParseT42(ReadWholeFile(path));
    if (contents.tailBytes)
        Warn(fmt::format("{} ends with {} bytes that are not a whole packet; they are left out", InputName(path),
                         contents.tailBytes));
    return contents;
}

void WriteT42(OutputFile& out, std::span<const Packet> packets) {
    for (const Packet& packet : packets) out.Write(packet.data(), packet.size());
}

bool LooksLikeT42Name(const std::string& path) {
    if (path.size() < 4) return false;
    std::string suffix = path.substr(path.size() - 4);
    // Without the cast to unsigned char, a byte above 127 could reach tolower as a negative value,
    // which is undefined.
    for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return suffix == ".t42";
}

}  // namespace teleslice
