#include "teletext/squash.h"

#include "teletext/broadcast_data.h"
#include "teletext/compose.h"
#include "teletext/packet_layout.h"
#include "teletext/pages.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>

namespace teleslice {
namespace {

std::vector<Packet> Compose(std::string_view text) { return ComposePages(text, "test"); }

// The pages a reader assembles from packets, as text with their numbers.
std::vector<std::string> PagesOf(const std::vector<Packet>& packets) {
    PageCollector collector;
    for (const Packet& p : packets) collector.Add(p);
    std::vector<std::string> out;
    for (const TeletextPage* page : collector.Pages())
        out.push_back(fmt::format("{}/{:04X}\n{}", PageNumberText(page->magazine, page->page), page->subcode,
                                  PageText(*page)));
    return out;
}

std::vector<std::string> PagesOf(const SquashedSubpage& sub) { return PagesOf(sub.packets); }

SquashResult Squash(const std::vector<std::vector<Packet>>& inputs, SquashOptions options = {}) {
    Squasher squasher(options);
    for (const auto& input : inputs) {
        for (const Packet& p : input) squasher.Add(p);
        squasher.EndInput();
    }
    return squasher.Finish();
}

std::vector<Packet> Concat(std::initializer_list<std::vector<Packet>> parts) {
    std::vector<Packet> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

constexpr std::string_view kNews = R"(page 100
header TELESLICE 100  Tue 23 Dec 19:50
row 1 {yellow}NEWS
row 3 {white}Squash keeps what the copies agree on
row 4 {white}and lets no copy's errors through.
link red 101
)";

constexpr std::string_view kNewsDaysLater = R"(page 100
header TELESLICE 100  Fri 26 Dec 08:12
row 1 {yellow}NEWS
row 3 {cyan}Other stories on another morning
row 4 {cyan}under the same page number.
row 6 {cyan}A row the old page never had.
)";

// Flips bits of random bytes, as a worn recording does: one bit (which
// every check sees) at byteErrorRate, two (which parity misses) at a third
// of it; never in the address, so every copy still lands in its page.
std::vector<Packet> Worn(std::vector<Packet> packets, uint64_t seed, double byteErrorRate, size_t firstByte = 2) {
    std::mt19937_64 random(seed);
    std::uniform_real_distribution<double> chance(0, 1);
    for (Packet& p : packets) {
        for (size_t i = firstByte; i < kPacketBytes; ++i) {
            const double roll = chance(random);
            if (roll < byteErrorRate * 4 / 3) p[i] ^= static_cast<uint8_t>(1u << (random() % 8));
            if (roll < byteErrorRate / 3) p[i] ^= static_cast<uint8_t>(1u << (random() % 8));
        }
    }
    return packets;
}

TEST(Squash, SamePageNumberWithOtherTextDaysLaterIsAGroupOfItsOwn) {
    const auto old = Compose(kNews), later = Compose(kNewsDaysLater);
    const SquashResult result = Squash({Concat({old, old, old}), Concat({later, later})});
    ASSERT_EQ(result.subpages.size(), 2u);
    EXPECT_EQ(result.subpages[0].transmissions, 3u);
    EXPECT_EQ(result.subpages[1].transmissions, 2u);
    EXPECT_EQ(PagesOf(result.subpages[0]), PagesOf(old));
    EXPECT_EQ(PagesOf(result.subpages[1]), PagesOf(later));
    EXPECT_LT(result.subpages[0].firstPacket, result.subpages[1].firstPacket);

    // A threshold of 100% holds one group, so the later text, voted with
    // the old, no longer comes out whole.
    const SquashResult merged = Squash({Concat({old, old, old}), Concat({later, later})}, {.groupDifference = 1.0});
    ASSERT_EQ(merged.subpages.size(), 1u);
    EXPECT_NE(PagesOf(merged.subpages[0]), PagesOf(later));
}

TEST(Squash, ParallelMagazinesAndOtherPagesDoNotMix) {
    const auto pages = Compose(R"(page 100
header TELESLICE 100
row 1 one hundred
row 2 one hundred, two
page 200
header TELESLICE 200
row 1 two hundred
row 2 two hundred, two
page 101
header TELESLICE 101
row 1 one hundred and one
)");
    // Magazines 1 and 2 interleaved packet by packet, as parallel
    // transmission sends them.
    const auto clean = PagesOf(pages);
    std::vector<Packet> mag1, mag2;
    for (const Packet& p : pages) (DecodeAddress(p)->magazine == 1 ? mag1 : mag2).push_back(p);
    std::vector<Packet> interleaved;
    for (size_t i = 0; i < std::max(mag1.size(), mag2.size()); ++i) {
        if (i < mag1.size()) interleaved.push_back(mag1[i]);
        if (i < mag2.size()) interleaved.push_back(mag2[i]);
    }
    const SquashResult result = Squash({interleaved, interleaved, pages});
    ASSERT_EQ(result.subpages.size(), 3u);
    std::vector<std::string> squashed;
    for (const auto& sub : result.subpages) {
        EXPECT_EQ(sub.transmissions, 3u);
        for (const auto& page : PagesOf(sub)) squashed.push_back(page);
    }
    // 100, 101, 200: by magazine and page, whatever order they came in.
    ASSERT_EQ(squashed.size(), 3u);
    EXPECT_EQ(squashed[0], clean[0]);
    EXPECT_EQ(squashed[1], clean[1]);
    EXPECT_EQ(squashed[2], clean[2]);
}

TEST(Squash, ACopyThatFailsItsCheckLosesToOneThatPasses) {
    const auto clean = Compose(R"(page 100
header TELESLICE 100
row 5 {red}Parity
)");
    // Two damaged copies agreeing on the same wrong value, one clean copy:
    // the clean one wins, in a row byte, a header control nibble and a
    // Hamming 8/4 link byte.
    size_t rowIndex = 0;
    for (size_t i = 0; i < clean.size(); ++i) {
        const auto a = DecodeAddress(clean[i]);
        if (a && a->row == 5) rowIndex = i;
    }
    ASSERT_NE(rowIndex, 0u);
    struct Case {
        const char* what;
        size_t packet;
        size_t byte;
        uint8_t flip;
    };
    const Case cases[] = {
        {"row byte, parity", rowIndex, 2 + 1, 0x80},
        {"header control nibble, Hamming 8/4", 0, 9, 0x03},
        {"header text, parity", 0, kHeaderTextOffset + 2, 0x01},
    };
    for (const Case& c : cases) {
        auto damaged = clean;
        damaged[c.packet][c.byte] ^= c.flip;
        ASSERT_FALSE(PassesCheck(ProtectionOf(c.packet == 0 ? 0 : 5, std::nullopt)[c.byte], damaged[c.packet][c.byte]))
            << c.what;
        const SquashResult result = Squash({damaged, damaged, clean, damaged});
        ASSERT_EQ(result.subpages.size(), 1u) << c.what;
        const SquashedSubpage& sub = result.subpages[0];
        EXPECT_EQ(PagesOf(sub), PagesOf(clean)) << c.what;
        const size_t out = c.packet == 0 ? 0 : sub.packets.size() - 1;
        EXPECT_EQ(sub.packets[out][c.byte], clean[c.packet][c.byte]) << c.what;
        EXPECT_EQ(sub.votes[out][c.byte].agreeing, 1u) << c.what;
        EXPECT_EQ(sub.votes[out][c.byte].copies, 4u) << c.what;
        EXPECT_EQ(sub.changed, 1u) << c.what;
        EXPECT_EQ(sub.doubtful, 0u) << c.what;
    }

    // When every copy fails, the byte stays as most of them had it, doubtful.
    auto allBad = clean;
    allBad[rowIndex][2 + 1] ^= 0x80;
    const SquashResult result = Squash({allBad, allBad});
    const SquashedSubpage& sub = result.subpages.at(0);
    EXPECT_EQ(sub.packets.back()[2 + 1], allBad[rowIndex][2 + 1]);
    EXPECT_TRUE(sub.votes.back()[2 + 1].Doubtful());
    EXPECT_EQ(sub.doubtful, 1u);
}

TEST(Squash, ParityPassedInAPacketThatFailsElsewhereCountsForLess) {
    const auto clean = Compose("page 100\nheader TELESLICE 100\nrow 3 ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd\n");
    // Two copies agree on a wrong C that passes parity, but each fails
    // parity in 12 other bytes of its 40 (trusted 1 - 24/40): together they
    // weigh less than the one clean copy.
    auto slipped = clean;
    slipped[1][2 + 2] = WithOddParity('X');
    for (size_t i = 10; i < 22; ++i) slipped[1][2 + i] ^= 0x80;
    const SquashResult result = Squash({slipped, clean, slipped});
    const SquashedSubpage& sub = result.subpages.at(0);
    EXPECT_EQ(sub.packets.back()[2 + 2], clean[1][2 + 2]);
    EXPECT_EQ(PagesOf(sub), PagesOf(clean));
    // A row failing parity in half its bytes is noise: not a copy at all.
    auto garbled = clean;
    for (size_t i = 0; i < 20; ++i) garbled[1][2 + i] ^= 0x80;
    const SquashResult alone = Squash({garbled});
    EXPECT_EQ(alone.stats.garbled, 1u);
    EXPECT_EQ(alone.subpages.at(0).packets.size(), 1u);  // the header
}

TEST(Squash, TripletsAreVotedWholeAndWrittenAsCodewords) {
    const auto clean = Compose(R"(page 100
header TELESLICE 100
row 1 Café
)");
    // An enhancement placing é; three copies each with its triplet damaged
    // otherwise: one bit (corrected), two bits (lost) and untouched.
    size_t x26 = 0;
    for (size_t i = 0; i < clean.size(); ++i)
        if (DecodeAddress(clean[i])->row == kEnhancementRow) x26 = i;
    ASSERT_NE(x26, 0u);
    auto one = clean, two = clean;
    one[x26][kFirstTripletOffset + 1] ^= 0x04;
    two[x26][kFirstTripletOffset] ^= 0x06;
    two[x26][kFirstTripletOffset + 3] ^= 0x06;
    const SquashResult result = Squash({two, one, two, clean});
    const SquashedSubpage& sub = result.subpages.at(0);
    EXPECT_EQ(PagesOf(sub), PagesOf(clean));
    const auto at = std::find_if(sub.packets.begin(), sub.packets.end(),
                                 [](const Packet& p) { return DecodeAddress(p)->row == kEnhancementRow; });
    ASSERT_NE(at, sub.packets.end());
    EXPECT_EQ(*at, clean[x26]);
    // A corrected copy and a clean one: the margin is both their weights.
    const auto& vote = sub.votes[static_cast<size_t>(at - sub.packets.begin())][kFirstTripletOffset];
    EXPECT_FLOAT_EQ(vote.margin, kCheckedByteNats + kCorrectedByteNats);
    EXPECT_EQ(vote.agreeing, 2u);
}

TEST(Squash, ReliabilitiesWeighTheVote) {
    const auto sure = Compose("page 100\nheader TELESLICE 100\nrow 2 SURE\n");
    const auto unsure = Compose("page 100\nheader TELESLICE 100\nrow 2 SORE\n");
    const auto weights = [](float letter) {
        ByteReliability r;
        r.fill(8.0f);
        r[2 + 1] = letter;
        return r;
    };
    struct Case {
        float sureNats, unsureNats;
        char expected;
        bool doubtful;
    };
    // Two unsure copies against one sure one.
    const Case cases[] = {
        {6.0f, 1.0f, 'U', false},  // 6 against 2
        {3.0f, 1.0f, 'U', true},   // 3 against 2: a margin of 1 nat
        {1.0f, 2.0f, 'O', false},  // 4 against 1
    };
    for (const Case& c : cases) {
        Squasher squasher;
        const auto a = weights(c.sureNats), b = weights(c.unsureNats);
        for (const Packet& p : unsure) squasher.Add(p, &b);
        for (const Packet& p : sure) squasher.Add(p, &a);
        for (const Packet& p : unsure) squasher.Add(p, &b);
        const SquashResult result = squasher.Finish();
        const SquashedSubpage& sub = result.subpages.at(0);
        EXPECT_EQ(sub.packets.back()[2 + 1] & 0x7F, c.expected) << c.sureNats;
        EXPECT_EQ(sub.votes.back()[2 + 1].Doubtful(), c.doubtful) << c.sureNats;
        EXPECT_EQ(sub.doubtful, c.doubtful ? 1u : 0u) << c.sureNats;
    }
}

TEST(Squash, TheClockComesFromTheLatestHeaderReadWhole) {
    const auto at = [](std::string_view clock) {
        return Compose(fmt::format("page 100\nheader TELESLICE 100    23 Dec {}\nrow 1 text\n", clock));
    };
    auto latest = at("19:51:30");
    latest[0][kPacketBytes - 1] ^= 0x80;  // its clock fails parity: the one before is taken
    const SquashResult result = Squash({at("19:50:00"), at("19:51:00"), at("19:50:30"), latest});
    const SquashedSubpage& sub = result.subpages.at(0);
    EXPECT_EQ(PagesOf(sub), PagesOf(at("19:50:30")));
    EXPECT_EQ(sub.doubtful, 0u);
    // The clock is not voted, so the copies' other times are no change.
    EXPECT_EQ(sub.changed, 0u);
}

// A tape decoder forces parity, so a misread clock passes its check; three
// recordings of one evening each hold the page's two headers, and the one
// that misread its clock both times is outread by the other two.
TEST(Squash, TheClockIsTheOneMostHeadersReadAlike) {
    const auto page = Compose("page 100\nheader TELESLICE 100    23 Dec 19:50:00\nrow 1 text\n");
    auto misread = page;
    misread[0][kPacketBytes - 7] = WithOddParity('2');  // "29:50:00", its parity good
    const auto twice = [](const std::vector<Packet>& p) { return Concat({p, p}); };
    const SquashResult result = Squash({twice(page), twice(page), twice(misread)});
    ASSERT_EQ(result.subpages.size(), 1u);
    EXPECT_EQ(PagesOf(result.subpages[0]), PagesOf(page));
}

// A time-filling header (page FF) misread as another number with a hex
// digit carries no rows: it makes no subpage. A page of that kind with rows
// is kept.
TEST(Squash, HeadersAloneUnderAHexPageNumberMakeNoSubpage) {
    auto filler = Compose("page 100\nheader TELESLICE\n");
    filler.resize(1);
    PageHeader header = *DecodePageHeader(filler[0], *DecodeAddress(filler[0]));
    header.page = 0xEF;
    filler[0] = EncodeHeaderPacket(header, std::span<const uint8_t, 32>(filler[0].data() + kHeaderTextOffset, 32));
    const auto withRows = Compose("page 1A0\nheader TELESLICE\nrow 1 data\n");
    const SquashResult result = Squash({Concat({filler, filler, withRows})});
    ASSERT_EQ(result.subpages.size(), 1u);
    EXPECT_EQ(result.subpages[0].key.page, 0xA0);
    EXPECT_EQ(result.stats.headersOnly, 1u);
}

TEST(Squash, RowsSeenInSomeCopiesComeFromThose) {
    const auto full = Compose("page 100\nheader TELESLICE 100\nrow 1 first\nrow 9 only sometimes\n");
    auto without = full;
    without.erase(without.begin() + 2);  // row 9
    const SquashResult result = Squash({without, without, full, without});
    EXPECT_EQ(PagesOf(result.subpages.at(0)), PagesOf(full));
}

TEST(Squash, ARowOfTheNextPageAfterALostHeaderIsAStray) {
    const auto pages = Compose("page 100\nheader TELESLICE 100\nrow 1 mine\npage 101\nheader TELESLICE 101\nrow 9 next\n");
    auto lost = pages;
    lost.erase(lost.begin() + 2);  // 101's header: its row 9 joins page 100
    std::vector<std::vector<Packet>> inputs(5, pages);
    inputs.push_back(lost);
    const SquashResult result = Squash(inputs);
    ASSERT_EQ(result.subpages.size(), 2u);
    EXPECT_EQ(PagesOf(result.subpages[0]), PagesOf(std::vector<Packet>(pages.begin(), pages.begin() + 2)));
    EXPECT_EQ(result.subpages[0].strayRows, 1u);
    // One transmission in five is enough for a row.
    inputs.erase(inputs.begin());
    EXPECT_EQ(Squash(inputs).subpages[0].strayRows, 0u);
}

TEST(Squash, MinCopiesLeavesOutSubpagesSeenFewerTimes) {
    const auto often = Compose("page 100\nheader TELESLICE 100\nrow 1 often\n");
    const auto once = Compose("page 1A5\nheader TELESLICE 1A5\nrow 1 once\n");
    const SquashResult result = Squash({often, once, often}, {.minCopies = 2});
    ASSERT_EQ(result.subpages.size(), 1u);
    EXPECT_EQ(result.subpages[0].key.page, 0x00);
    EXPECT_EQ(result.stats.belowMinCopies, 1u);
    EXPECT_EQ(Squash({often, once, often}).subpages.size(), 2u);
}

TEST(Squash, ARecordingsOpenPageTakesNoRowsOfTheNext) {
    const auto page = Compose("page 100\nheader TELESLICE 100\nrow 1 mine\n");
    // The second recording starts mid-page: its first rows belong to a
    // header it does not hold.
    const auto stray = Compose("page 200\nheader TELESLICE 200\nrow 1 not mine\n");
    std::vector<Packet> headless(stray.begin() + 1, stray.end());
    for (Packet& p : headless) p[0] = kHamming84Encode[(kHamming84Decode[p[0]] & 0x8) | 1];  // into magazine 1
    std::vector<Packet> cut(page.begin(), page.end() - 1);  // no time-filling header at its end
    const SquashResult result = Squash({cut, headless});
    ASSERT_EQ(result.subpages.size(), 1u);
    EXPECT_EQ(PagesOf(result.subpages[0]), PagesOf(page));
}

// Many worn copies of a magazine of pages: no copy is whole, the vote is.
TEST(Squash, WornCopiesVoteToTheCleanPages) {
    const auto clean = Compose(R"(page 100
header TELESLICE 100  Tue 23 Dec 19:50
row 1 {yellow}Index
row 3 {white}News ..................... 101
row 4 {white}Weather .................. 102
page 101
header TELESLICE 101  Tue 23 Dec 19:50
row 1 {yellow}News
row 2 {cyan}The vote keeps the page whole.
row 5 {green}Even where every copy is worn.
page 102
subcode 0001
header TELESLICE 102  Tue 23 Dec 19:50
row 1 {yellow}Weather 1/2
row 7 {white}Dry.
page 102
subcode 0002
header TELESLICE 102  Tue 23 Dec 19:50
row 1 {yellow}Weather 2/2
row 7 {white}Wet.
)");
    for (const uint64_t seed : {1u, 2u, 3u}) {
        std::vector<std::vector<Packet>> copies;
        for (int i = 0; i < 5; ++i) {
            copies.push_back(Worn(clean, seed * 100 + i, 0.03));
            EXPECT_NE(PagesOf(copies.back()), PagesOf(clean));
        }
        const SquashResult result = Squash(copies);
        EXPECT_EQ(PagesOf(SquashedPackets(result)), PagesOf(clean)) << seed;
        ASSERT_EQ(result.subpages.size(), 4u);
        for (const auto& sub : result.subpages) EXPECT_GT(sub.changed, 0u);
    }
}

TEST(Squash, ARecordingSentAgainWithTheVotesTextKeepsItsOrder) {
    // A subtitle page whose text changes, as subtitles read it: every
    // transmission where it came, each with the text of its own group.
    const auto clean = Compose(R"(page 888
control erase subtitle
row 20 {start-box}{start-box}The first subtitle,{end-box}{end-box}
row 22 {start-box}{start-box}on two rows{end-box}{end-box}
filler 5
page 888
control erase subtitle
row 22 {start-box}{start-box}and then another one{end-box}{end-box}
filler 5
page 888
control erase subtitle
row 20 {start-box}{start-box}The first subtitle,{end-box}{end-box}
row 22 {start-box}{start-box}on two rows{end-box}{end-box}
)");
    // Damage outside the addresses and page numbers, so every copy keeps
    // its transmissions.
    const auto first = Worn(clean, 7, 0.05, kHeaderTextOffset);
    Squasher squasher;
    for (const auto& input : {first, Worn(clean, 8, 0.05, kHeaderTextOffset), Worn(clean, 9, 0.05, kHeaderTextOffset)}) {
        for (const Packet& p : input) squasher.Add(p);
        squasher.EndInput();
    }
    const SquashResult result = squasher.Finish();
    EXPECT_EQ(result.subpages.size(), 2u);
    std::vector<Packet> replay;
    for (size_t i = 0; i < first.size(); ++i)
        for (const Packet& p : VotedInPlaceOf(result, i, first[i])) replay.push_back(p);
    // Page FF headers pass as they came; the pages' packets are the vote's,
    // but for the clock, which is the latest header's as it came.
    const auto pagePackets = [](const std::vector<Packet>& packets) {
        std::vector<Packet> out;
        for (Packet p : packets) {
            const auto a = DecodeAddress(p);
            const auto h = a && a->row == 0 ? DecodePageHeader(p, *a) : std::nullopt;
            if (a->row == 0) std::fill(p.end() - 8, p.end(), 0);
            if (a->row != 0 || (h && h->page != kTimeFillingPage)) out.push_back(p);
        }
        return out;
    };
    EXPECT_EQ(pagePackets(replay), pagePackets(clean));
    EXPECT_NE(pagePackets(first), pagePackets(clean));
}

TEST(Squash, ServicePacketsComeFirstAndOnce) {
    const auto pages = Compose(R"(broadcast 1
initial-page 100
network 7E57
status TELESLICE squash
page 300
language german
header TELESLICE 300
row 1 Grüße
)");
    const SquashResult result = Squash({pages, pages});
    ASSERT_EQ(result.service.size(), 1u);
    const auto packets = SquashedPackets(result);
    EXPECT_EQ(DecodeAddress(packets[0])->row, 30);
    EXPECT_EQ(PagesOf(packets), PagesOf(pages));
    // A later copy whose status display fails parity loses to a whole one.
    auto damaged = pages;
    damaged[0][kStatusByte + 1] ^= 0x80;
    EXPECT_EQ(Squash({pages, damaged}).service.at(0), pages[0]);
    EXPECT_EQ(Squash({damaged, pages}).service.at(0), pages[0]);
}

}  // namespace
}  // namespace teleslice
