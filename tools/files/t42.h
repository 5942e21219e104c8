// T42 files: teletext packets of 42 bytes each, back to back and nothing
// else, the form other teletext tools read and write.
#pragma once

#include "tools/files/io.h"
#include "teletext/coding.h"

#include <span>
#include <string>
#include <vector>

namespace teleslice {

struct T42Contents {
    std::vector<Packet> packets;
    size_t tailBytes = 0;  // bytes after the last whole packet
};

T42Contents ParseT42(std::span<const uint8_t> bytes);
// "-" is standard input. Warns of a tail that is not a whole packet.
T42Contents ReadT42(const std::string& path);

// A name ending in .t42, in any case: how commands that read captures and
// T42 files alike tell them apart unless told.
bool LooksLikeT42Name(const std::string& path);

void WriteT42(OutputFile& out, std::span<const Packet> packets);

}  // namespace teleslice
