// Little-endian byte writers, for tests that build records byte by byte.
#pragma once

#include <cstdint>

inline void Put16(uint8_t* at, uint32_t v) {
    for (int b = 0; b < 2; ++b) at[b] = static_cast<uint8_t>(v >> (8 * b));
}
inline void Put32(uint8_t* at, uint32_t v) {
    for (int b = 0; b < 4; ++b) at[b] = static_cast<uint8_t>(v >> (8 * b));
}
inline void Put64(uint8_t* at, int64_t v) {
    for (int b = 0; b < 8; ++b) at[b] = static_cast<uint8_t>(static_cast<uint64_t>(v) >> (8 * b));
}
