// What `decode` writes: T42 packets, the samples exactly as received, one
// line of numbers per record, or one line of readable text per packet.
#pragma once

#include "tools/files/io.h"
#include "tools/decoding/samples.h"
#include "teletext/coding.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace teleslice {

enum class OutputFormat { T42, Samples, Records, Text };

const std::map<std::string, OutputFormat>& OutputFormatNames();

// "21 7 1 " and the 42 bytes in hex: field, line number, field flags.
std::string RecordLine(const SampleRecord& record);

// Field, line, magazine/row from the address (or "?/??"), then for the page
// header its page number, subcode and control bits and its 32 characters,
// for rows 1 to 24 their 40 characters (U+FFFD where parity fails), and for
// other rows their number only.
std::string PacketLine(const SampleRecord& record);

std::unique_ptr<SampleConsumer> MakeSampleWriter(OutputFormat format, OutputFile& out);

}  // namespace teleslice
