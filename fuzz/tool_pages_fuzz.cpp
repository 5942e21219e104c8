// The tool's T42 reading, as `pages` reads a T42 file: packets of any
// content (Hamming and parity errors, absurd page numbers and subcodes,
// serial and parallel magazines, erase bits) and files of any length,
// truncated packets included; the pages assembled and rendered as text,
// display rows and HTML; and page numbers as a user types them. The same
// packets are fed again with their addresses rewritten to the rows that
// carry enhancements and designations (X/26, X/28, M/29), so their
// triplets, whatever they hold, are rendered in every region and level.
#include "fuzz/fuzz_input.h"
#include "teletext/html_page.h"
#include "teletext/coding.h"
#include "teletext/pages.h"
#include "tools/files/t42.h"

#include <cstring>
#include <string>

using fuzzing::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first bytes, up to a newline, are also a page number as typed.
    const uint8_t* newline = static_cast<const uint8_t*>(std::memchr(data, '\n', size < 8 ? size : 8));
    if (newline != nullptr) (void)teleslice::ParsePageNumber(std::string(data, newline));

    const teleslice::T42Contents contents = teleslice::ParseT42({data, size});
    Check(contents.packets.size() == size / teleslice::kPacketBytes, "not every whole packet was read");
    Check(contents.tailBytes == size % teleslice::kPacketBytes, "the tail is not what is left of the file");
    for (size_t i = 0; i < contents.packets.size(); ++i)
        Check(std::memcmp(contents.packets[i].data(), data + i * teleslice::kPacketBytes, teleslice::kPacketBytes) == 0,
              "a packet differs from the file's bytes");

    teleslice::PageCollector collector;
    for (const teleslice::Packet& packet : contents.packets) collector.Add(packet);
    const std::vector<const teleslice::TeletextPage*> pages = collector.Pages();
    // The first pages as text, and the first as HTML for one input in four:
    // the rendering is the same for every page and costs far more than all
    // the reading.
    constexpr size_t kPagesRendered = 4;
    for (size_t i = 0; i < pages.size(); ++i) {
        const teleslice::TeletextPage* page = pages[i];
        Check(page->magazine >= 1 && page->magazine <= 8, "a page outside magazines 1 to 8");
        Check(page->page >= 0 && page->page <= 0xFF, "a page number outside 00 to FF");
        (void)teleslice::PageFileName(*page);
        if (i >= kPagesRendered) continue;
        const std::string text = teleslice::PageText(*page);
        size_t lines = 0;
        for (char c : text) lines += c == '\n';
        Check(lines == static_cast<size_t>(teleslice::kPageRows), "a page's text is not 25 lines");
    }
    if (size % 4 == 0) {
        if (!pages.empty()) (void)teleslice::PageHtml(*pages.front());
        (void)teleslice::IndexHtml(pages);
    }

    // Headers, rows and enhancement packets, the page's packet type taken
    // from its second byte; the first keeps its magazine.
    constexpr int kRows[] = {0, 1, 26, 26, 28, 29};
    teleslice::PageCollector enhanced;
    for (teleslice::Packet packet : contents.packets) {
        const int row = kRows[packet[1] % std::size(kRows)];
        packet[0] = teleslice::kHamming84Encode[(packet[0] & 0x7) | (row & 1) << 3];
        packet[1] = teleslice::kHamming84Encode[(row >> 1) & 0xF];
        enhanced.Add(packet);
    }
    const auto& regions = teleslice::Regions();
    const auto enhancedPages = enhanced.Pages();
    for (size_t i = 0; i < enhancedPages.size() && i < kPagesRendered; ++i) {
        const teleslice::RenderOptions options{
            .region = regions[(size + i) % regions.size()].group,
            .level = i % 2 ? teleslice::Level::One : teleslice::Level::OnePointFive,
        };
        const std::string text = teleslice::PageText(*enhancedPages[i], options);
        // 25 lines of 40 columns: a combining mark (U+0300-036F) shares its
        // letter's column.
        size_t lines = 0, columns = 0;
        for (size_t at = 0; at < text.size(); ++at) {
            const auto byte = static_cast<uint8_t>(text[at]);
            if (byte == '\n') {
                Check(columns == teleslice::kRowColumns, "a line of a page's text is not 40 columns");
                columns = 0;
                ++lines;
                continue;
            }
            if ((byte & 0xC0) == 0x80) continue;
            const bool twoBytes = (byte & 0xE0) == 0xC0 && at + 1 < text.size();
            const unsigned code = twoBytes ? (byte & 0x1Fu) << 6 | (static_cast<uint8_t>(text[at + 1]) & 0x3Fu) : 0;
            if (code < 0x300 || code > 0x36F) ++columns;
        }
        Check(lines == static_cast<size_t>(teleslice::kPageRows), "a page's text is not 25 lines");
        if (i == 0 && size % 4 == 1) (void)teleslice::PageHtml(*enhancedPages[i], options);
    }
    return 0;
}
