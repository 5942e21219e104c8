// Characters written out as UTF-8, the encoding of every text the library
// produces.
#pragma once

#include <string>

namespace teleslice {

void AppendUtf8(std::string& out, char32_t character);

}  // namespace teleslice
