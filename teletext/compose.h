// Pages written as text, turned into teletext packets: how the bundled
// sample is made, and a way for anyone to make packets for test captures.
//
//   # a comment
//   page 100                  magazine 1, page 00; starts a page
//   subcode 0001              optional, hex (default 0000)
//   control erase update      optional: erase newsflash subtitle suppress-header
//                             update interrupted inhibit serial
//   header Teleslice 100 Wed 23 Dec 19:50     the header's 32 characters
//   row 1 {double-height}{yellow}Welcome      a row, 1 to 24: 40 characters
//
// Text after "header " or "row N " is the row itself, spaces included, and
// is padded with spaces. Characters are those the English G0 set shows (£,
// #, ½, ←, ■ and the rest); block sextants (U+1FB00 to U+1FB3B, ▌, ▐, █)
// stand for the mosaic with the same cells. {name} is a spacing attribute
// (red ... white, mosaic-red ... mosaic-white, flash, steady, start-box,
// end-box, normal-size, double-height, double-width, double-size, conceal,
// contiguous, separated, black-background, new-background, hold, release,
// esc) and {xHH} any byte.
//
// Pages come out in the order written, header first and rows in the order
// given, and each magazine used ends with a time-filling header (page FF),
// so its last page is complete.
#pragma once

#include "teletext/coding.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace teleslice {

// A mistake in the text, named with its line ("pages.txt:12: ...").
struct ComposeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws ComposeError.
std::vector<Packet> ComposePages(std::string_view text, const std::string& sourceName);

}  // namespace teleslice
