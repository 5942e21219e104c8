// Pages in the line-based page format of teletext editors and inserters
// (".tti"): one subpage a file, one field a line, "CODE,value".
//
//   DE,description     free text
//   PN,10001           page number (three hex digits) and subpage: the
//                      subcode's low byte as two hex digits, so the usual
//                      subcodes 0001 to 0079 read as 01 to 79
//   SC,0001            the subcode, four hex digits
//   PS,8000            page status, hex: 8000 transmit, 4000 erase (C4),
//                      0001 newsflash (C5), 0002 subtitle (C6), 0004 suppress
//                      header (C7), 0008 update (C8), 0010 interrupted
//                      sequence (C9), 0020 inhibit display (C10), 0040
//                      serial magazine (C11), bits 7 to 9 the national option
//                      (C12 at 0200, C13 at 0100, C14 at 0080)
//   CT,8,T             cycle time: 8 seconds a subpage
//   OL,n,text          row n (0 to 24): its bytes, 7 bits each; the parity
//                      bit is dropped, so a byte that failed it reads as its
//                      7 bits. A byte below 0x20 (a control code) is written
//                      as ESC (0x1B) and the byte plus 0x40, the common
//                      convention: red alpha 0x01 is ESC 'A'. Row 0 holds the
//                      header's 32 characters after 8 spaces, where a
//                      receiver shows the page number.
//   OL,26,... OL,28,.. packets X/26 and X/28: the designation code, then 13
//                      triplets of three characters, each character 0x40 plus
//                      6 bits of the triplet, least significant first. A
//                      triplet that failed its check is written as 0, which a
//                      Level 1.5 page passes over.
//   FL,r,g,y,c,f,i     the X/27/0 links: red, green, yellow, cyan, the fifth
//                      and index, each a page number; 8FF for none. A link to
//                      one subpage is written as its page.
#pragma once

#include "teletext/pages.h"

#include <string>

namespace teleslice {

constexpr uint8_t kTtiEscape = 0x1B;
constexpr uint8_t kTtiEscapeOffset = 0x40;
constexpr uint8_t kTtiSixBitsOffset = 0x40;
constexpr uint16_t kTtiTransmitPage = 0x8000;
constexpr uint16_t kTtiErasePage = 0x4000;
constexpr int kTtiNationalShift = 7;

// Lines end in CR LF, as the editors write them.
std::string PageTti(const TeletextPage& page, const std::string& description);

// "P100-0000.tti", as the HTML pages are named.
std::string TtiFileName(const TeletextPage& page);

// The page status of a header's control bits, and back.
uint16_t TtiPageStatus(uint16_t control);
uint16_t ControlOfTtiPageStatus(uint16_t status);

}  // namespace teleslice
