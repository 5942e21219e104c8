// The tool's T42 reading, as `pages` reads a T42 file: packets of any
// content (Hamming and parity errors, absurd page numbers and subcodes,
// serial and parallel magazines, erase bits) and files of any length,
// truncated packets included; the pages assembled and rendered as text,
// display rows and HTML; and page numbers as a user types them.
#include "fuzz/fuzz_input.h"
#include "teletext/html_page.h"
#include "teletext/pages.h"
#include "tools/capture/t42.h"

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
    return 0;
}
