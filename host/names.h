// Names and numbers as the stand-in's messages and records write them.
#pragma once

#include "host/stream_class_types.h"
#include "platform/nt_base.h"
#include "platform/stream_class_driver.h"

#include <cstdint>
#include <string>

namespace host {

// "0x" and the value in upper-case hexadecimal, at least digits digits:
// "0x0000002A" for 42, or "0x2A" with digits 1.
std::string Hex(uint32_t value, int digits = 8);

// "STATUS_INVALID_PARAMETER (0xC000000D)", or the number alone for a status
// without a name here.
std::string StatusText(NTSTATUS status);

// "Wdm " for the tag 0x206D6457: a tag reads as its four characters.
std::string TagText(ULONG tag);

const char* NoticeName(NoticeType type);

// "SRB_OPEN_STREAM"; "unknown command" for a number without a name.
const char* CommandName(SRB_COMMAND command);

}  // namespace host
