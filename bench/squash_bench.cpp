// Squash: how long a tape's worth of packets takes to vote, and the
// measurements behind its grouping threshold. Not a test: run it by hand,
//   cmake --preset release && cmake --build build/release --target teleslice_squash_bench
//   build/release/bench/teleslice_squash_bench [PACKETS]
//
// The service is the bundled sample's pages (sample/pages.txt). Worn copies
// flip one bit of a byte (which every check sees) or, a third as often, two
// (which parity misses), outside the address.
//   speed       PACKETS (default 500,000) packets of worn copies squashed,
//               best of 5 runs, and whether every page came out clean
//   noise       how far worn copies of a page are from it, at several
//               byte error rates: the largest share of differing bytes
//   other text  how far the sample's pages are from each other, and a page
//               from itself with some of its rows rewritten: the smallest
//   threshold   where grouping splits them
#include "teletext/compose.h"
#include "teletext/pages.h"
#include "teletext/squash.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

using namespace teleslice;

namespace {

std::vector<Packet> Worn(std::vector<Packet> packets, uint64_t seed, double byteErrorRate) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> chance(0, 1);
    for (Packet& p : packets) {
        for (size_t i = 2; i < kPacketBytes; ++i) {
            const double roll = chance(random);
            if (roll < byteErrorRate * 4 / 3) p[i] ^= static_cast<uint8_t>(1u << (random() % 8));
            if (roll < byteErrorRate / 3) p[i] ^= static_cast<uint8_t>(1u << (random() % 8));
        }
    }
    return packets;
}

// The transmissions of a stream, one per header, by page number.
std::map<PageKey, std::vector<Packet>> Transmissions(const std::vector<Packet>& packets) {
    std::map<PageKey, std::vector<Packet>> out;
    std::array<std::optional<PageKey>, 9> open{};
    for (const Packet& p : packets) {
        const auto address = DecodeAddress(p);
        if (!address) continue;
        if (address->row == 0) {
            const auto header = DecodePageHeader(p, *address);
            open[address->magazine].reset();
            if (!header || header->page == kTimeFillingPage) continue;
            open[address->magazine] = PageKey{header->magazine, header->page, header->subcode};
            out[*open[address->magazine]] = {p};
        } else if (open[address->magazine] && address->row <= 25) {
            out[*open[address->magazine]].push_back(p);
        }
    }
    return out;
}

// The pages as text, but for the subtitle page: its text changes while the
// sample runs, so each of its texts is a subpage of the squash, and a reader
// keeps only the last.
std::vector<std::string> Texts(const std::vector<Packet>& packets) {
    PageCollector collector;
    for (const Packet& p : packets) collector.Add(p);
    std::vector<std::string> out;
    for (const TeletextPage* page : collector.Pages())
        if (!(page->control & kControlSubtitle)) out.push_back(PageText(*page));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t wanted = argc > 1 ? std::stoul(argv[1]) : 500000;
    std::ifstream file(TELESLICE_SOURCE_DIR "/sample/pages.txt");
    std::stringstream text;
    text << file.rdbuf();
    const std::vector<Packet> clean = ComposePages(text.str(), "sample/pages.txt");
    const auto cleanTexts = Texts(clean);

    // Speed.
    std::vector<Packet> tape;
    for (uint64_t copy = 0; tape.size() < wanted; ++copy) {
        const auto worn = Worn(clean, copy, 0.02);
        tape.insert(tape.end(), worn.begin(), worn.end());
    }
    tape.resize(wanted);
    double best = 1e9;
    bool right = false;
    size_t subpages = 0;
    for (int run = 0; run < 5; ++run) {
        const auto start = std::chrono::steady_clock::now();
        Squasher squasher;
        for (const Packet& p : tape) squasher.Add(p);
        const SquashResult result = squasher.Finish();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        subpages = result.subpages.size();
        right = Texts(SquashedPackets(result)) == cleanTexts;
    }
    std::printf("speed: %zu packets (%zu copies of the sample, 2%% of bytes worn) in %.3f s, %.0f packets/s; "
                "%zu subpages, %s\n",
                tape.size(), tape.size() / clean.size(), best, tape.size() / best, subpages,
                right ? "every page clean" : "PAGES DIFFER");

    // Noise: worn copies against the clean page.
    const auto pages = Transmissions(clean);
    std::printf("noise: share of bytes a worn copy differs in from its page, over 200 copies of each page:\n"
                "  the largest, and the largest of the pages with 8 rows or more\n");
    for (const double rate : {0.005, 0.01, 0.02, 0.05, 0.10, 0.20}) {
        double widest = 0, widestLarge = 0;
        for (int copy = 0; copy < 200; ++copy) {
            for (const auto& [key, t] : Transmissions(Worn(clean, 1000 + copy, rate))) {
                const auto d = TransmissionDifference(t, pages.at(key));
                if (!d) continue;
                widest = std::max(widest, *d);
                if (t.size() > 8) widestLarge = std::max(widestLarge, *d);
            }
        }
        std::printf("  %4.1f%% of bytes worn: %5.1f%% %5.1f%%\n", 100 * rate, 100 * widest, 100 * widestLarge);
    }

    // Other text: each page against every other, as if it came later under
    // the same number, and against itself with rows rewritten from another.
    double nearest = 1;
    std::string nearestPair;
    for (const auto& [a, ta] : pages) {
        for (const auto& [b, tb] : pages) {
            if (!(a < b)) continue;
            const auto d = TransmissionDifference(ta, tb);
            if (d && *d < nearest) {
                nearest = *d;
                nearestPair = PageNumberText(a.magazine, a.page) + " and " + PageNumberText(b.magazine, b.page);
            }
        }
    }
    std::printf("other text: the nearest two pages of the sample (%s) differ in %.1f%% of their bytes\n",
                nearestPair.c_str(), 100 * nearest);
    std::printf("edits: a page against itself with its rows from another page's, in turn (smallest over the pairs)\n");
    for (const double share : {0.1, 0.25, 0.34, 0.5}) {
        double smallest = 1;
        for (const auto& [a, ta] : pages) {
            for (const auto& [b, tb] : pages) {
                if (a == b || ta.size() < 4 || tb.size() < ta.size()) continue;
                auto edited = ta;
                const size_t rows = edited.size() - 1;
                const size_t replaced = std::max<size_t>(1, static_cast<size_t>(share * rows + 0.5));
                for (size_t r = 0; r < replaced && r + 1 < tb.size(); ++r) {
                    // Row r of the edited page takes the text of b's row r, at its own row number.
                    Packet row = tb[1 + r];
                    std::copy_n(ta[1 + r].begin(), 2, row.begin());
                    edited[1 + r] = row;
                }
                const auto d = TransmissionDifference(edited, ta);
                if (d) smallest = std::min(smallest, *d);
            }
        }
        std::printf("  %3.0f%% of rows rewritten: %5.1f%%\n", 100 * share, 100 * smallest);
    }
    std::printf("threshold: kDefaultGroupDifference = %.0f%%\n", 100 * kDefaultGroupDifference);
    return 0;
}
