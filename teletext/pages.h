// Page assembly: packets in the order received become teletext pages (page
// header and rows 1 to 24, per magazine, parallel or serial transmission),
// and a page becomes 25 lines of 40 characters of text.
#pragma once

#include "teletext/coding.h"
#include "teletext/display_row.h"
#include "teletext/enhancements.h"
#include "teletext/page_links.h"
#include "teletext/set_designations.h"

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace teleslice {

// What a designation packet (X/28/0 format 1, X/28/4, M/29/0, M/29/4) says
// about character sets, as 7-bit designations.
struct Designations {
    int defaultSet = 0;                // the G0 and G2 sets
    std::optional<int> secondG0;       // the set ESC switches to
};

// Packets that designate the character sets of a page; a page's own come
// first, then its magazine's, and of each the /0 kind before the /4 kind.
struct DesignationPackets {
    std::optional<Designations> page0;      // X/28/0 format 1
    std::optional<Designations> page4;      // X/28/4
    std::optional<Designations> magazine0;  // M/29/0
    std::optional<Designations> magazine4;  // M/29/4
    const Designations* First() const;
};

enum class Level {
    One,          // the rows alone, with the header's national option and the region
    OnePointFive, // also X/26 characters and the sets X/28 and M/29 designate
};

struct RenderOptions {
    int region = kDefaultRegion;
    Level level = Level::OnePointFive;
};

struct TeletextPage {
    int magazine = 0;
    int page = 0;
    uint16_t subcode = 0;
    uint16_t control = 0;  // of the latest header
    // Bytes as received, parity bits included. Row 0 columns 0 to 7 hold the
    // page number, written here; columns 8 to 39 the header's 32 characters.
    std::array<std::array<uint8_t, kRowColumns>, kPageRows> rows{};
    std::array<bool, kPageRows> rowReceived{};
    unsigned transmissions = 0;  // headers received for this page and subcode
    // The rows as a header with the erase bit found them: a row sent again
    // after it is mended from these.
    std::array<std::array<uint8_t, kRowColumns>, kPageRows> erasedRows{};
    std::array<bool, kPageRows> erasedRowReceived{};
    // X/26 packets, mended triplet by triplet as rows are byte by byte, and
    // cleared with the rows by the erase bit.
    Enhancements enhancements;
    DesignationPackets designations;
    // From packets X/27/0. A link read intact replaces the one before; the
    // erase bit, which clears what the page displays, leaves them.
    PageLinks links;
};

struct PageKey {
    int magazine;
    int page;
    uint16_t subcode;
    auto operator<=>(const PageKey&) const = default;
};

// Holds the latest content of every page seen. A row that arrives again
// replaces a cell only with a byte whose parity is good, or where the cell
// held none, so repeated transmissions of a page mend each other's errors.
// A header with the erase bit set clears the page first: rows it does not
// send again are gone, but those it does are still mended from the
// transmission before (every transmission of such a page has the bit).
class PageCollector {
public:
    void Add(const Packet& packet);
    // One recording ended: no page it left open takes the next one's rows.
    void EndInput() { open_ = {}; }

    // In magazine, page and subcode order.
    std::vector<const TeletextPage*> Pages() const;

    const HammingCounts& Hamming() const { return hamming_; }
    uint64_t PacketsWithoutAddress() const { return packetsWithoutAddress_; }

private:
    void StartPage(const PageHeader& header, const Packet& packet);
    void StoreRow(TeletextPage& page, int row, const uint8_t* bytes);
    void StoreMagazineDesignations(int magazine, const Packet& packet);

    std::map<PageKey, TeletextPage> pages_;
    // Per magazine (index 1 to 8) the page its rows go to now, if any.
    std::array<std::optional<PageKey>, 9> open_{};
    // Per magazine its latest M/29/0 and M/29/4: a page takes them as they
    // stand when its header comes, or the first that comes after it.
    std::array<std::optional<Designations>, 9> magazine0_{};
    std::array<std::optional<Designations>, 9> magazine4_{};
    HammingCounts hamming_;
    uint64_t packetsWithoutAddress_ = 0;
};

constexpr int kEnhancementRow = 26;
constexpr int kPageDesignationRow = 28;
constexpr int kMagazineDesignationRow = 29;

// Packets X/26 (enhancements, mended triplet by triplet), X/27/0 (links: one
// read intact replaces the one before) and X/28 (the page's designations)
// of a page's transmission, stored in it; other packets are left alone.
void StorePagePacket(TeletextPage& page, const Packet& packet, const PacketAddress& address,
                     HammingCounts* counts = nullptr);

// "P100" followed by spaces: what columns 0 to 7 of the header row show.
std::array<uint8_t, 8> HeaderPrefix(int magazine, int page);

// The designations of a designation packet (X/28, M/29): nothing when the
// packet is not one that designates sets or its triplets do not decode.
std::optional<Designations> DecodeDesignations(const Packet& packet, int row);
// The designation packet (row 28 or 29, designation code 0 or 4) that
// DecodeDesignations reads back as these; without a second G0 set the
// default one is sent as the second.
Packet EncodeDesignations(int magazine, int row, int designation, const Designations& designations);

// The G0 sets a page shows its rows in.
RowCharacterSets PageCharacterSets(const TeletextPage& page, const RenderOptions& options);

// 25 lines of 40 characters (UTF-8), each ending in a newline: characters
// of the page's set (a combining mark after one that Unicode has not
// precomposed), block mosaics as sextants, U+FFFD where a byte failed its
// parity check, and rows never received as spaces.
std::string PageText(const TeletextPage& page, const RenderOptions& options = {});

// Every row of a page as it displays, enhancements placed; a row never
// received shows spaces. Double height is allowed on rows 1 to 22, which
// have a row below them.
PageRows RenderPage(const TeletextPage& page, const RenderOptions& options = {});
DisplayRow RenderPageRow(const TeletextPage& page, int r, const RenderOptions& options = {});

// One row's characters as PageText shows them, without a newline.
std::string RowText(const DisplayRow& row);

// A page whose header has the subtitle bit (C6) shows its boxed text over
// the programme for a while, then clears it, so as a page it is often
// blank: what the text and HTML say under it. Empty for other pages.
std::string SubtitlePageNote(const TeletextPage& page);

// A page number as the user writes it: "100", "1FF"; nothing when it is not one.
std::optional<std::pair<int, int>> ParsePageNumber(const std::string& text);
// What ParsePageNumber takes, for messages that refuse one.
constexpr const char* kPageNumberRule =
    "three hex digits, the magazine 1 to 8 and the page 00 to FF in it (100 to 8FF)";

}  // namespace teleslice
