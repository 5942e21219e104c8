// Pages written as text, turned into teletext packets: how the bundled
// sample is made, and a way for anyone to make packets for test captures.
//
//   # a comment
//   page 100                  magazine 1, page 00; starts a page
//   subcode 0001              optional, hex (default 0000)
//   control erase update      optional: erase newsflash subtitle suppress-header
//                             update interrupted inhibit serial
//   language german           optional, before the text: the page's set, as
//                             C12-C14 and, outside the Level 1 table, X/28/0
//   national 110              optional: C12, C13, C14 alone
//   designation 20 [01]       optional: X/28/0 with these default (and
//                             second G0) designations, hex
//   header Teleslice 100 Wed 23 Dec 19:50     the header's 32 characters
//   row 1 {double-height}{yellow}Welcome      a row, 1 to 24: 40 characters
//   link red 101              an X/27/0 link of the page: red, green, yellow,
//                             cyan, fifth or index; 101/0003 names a subpage
//   filler 90                 90 time-filling headers of the latest page's
//                             magazine (18 are one field as synth draws them)
//   filler 1.5s               as many as fill 1.5 seconds of 625-line fields
//   broadcast 1               starts a packet 8/30, format 1 or 2, sent here
//   initial-page 100          optional, of the 8/30
//   network 7E57              NI (format 1) or CNI (format 2), hex
//   time 2025-12-23 18:50:00 +01:00   format 1: UTC date and time, local offset
//   status TELESLICE sample   the status display's 20 characters
//
// Text after "header " or "row N " is the row itself, spaces included, and
// is padded with spaces. Characters are those the page's G0 set shows
// (English by default: £, #, ½, ←, ■ and the rest); one it lacks is placed
// by an X/26 triplet: a letter with a mark (precomposed, or followed by a
// combining mark) as the letter with the mark over it, a character of the
// G2 set or @ over a space. Ș ș Ț ț (comma below) are sent as Ş ş Ţ ţ. Block sextants (U+1FB00 to U+1FB3B, ▌, ▐, █)
// stand for the mosaic with the same cells. {name} is a spacing attribute
// (red ... white, mosaic-red ... mosaic-white, flash, steady, start-box,
// end-box, normal-size, double-height, double-width, double-size, conceal,
// contiguous, separated, black-background, new-background, hold, release,
// esc) and {xHH} any byte.
//
// Pages come out in the order written, header first, then its links, its
// X/28/0 and X/26 packets, then the rows in the order given; 8/30 packets
// and filler where they stand. Each magazine used ends with a time-filling header (page FF),
// so its last page is complete.
#pragma once

#include "teletext/coding.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace teleslice {

// synth draws one packet on each line of a field, lines 5 to 22 by default:
// what a filler of seconds counts with.
constexpr unsigned kSynthPacketsPerField = 18;

// A mistake in the text, named with its line ("pages.txt:12: ...").
struct ComposeError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws ComposeError.
std::vector<Packet> ComposePages(std::string_view text, const std::string& sourceName);

}  // namespace teleslice
