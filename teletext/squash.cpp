#include "teletext/squash.h"

#include "teletext/broadcast_data.h"
#include "teletext/packet_layout.h"

#include <algorithm>
#include <map>
#include <optional>

namespace teleslice {

namespace {

constexpr size_t kClockColumns = 8;
constexpr size_t kClockOffset = kPacketBytes - kClockColumns;
// Rows 1 to 25 carry text with parity; 25 is not displayed but is kept.
constexpr int kLastTextRow = 25;
constexpr int kComparedRows = kLastTextRow + 1;  // the header's text and rows 1 to 25
constexpr uint8_t kNoDesignation = 0xFF;
constexpr size_t kTallyValues = 4;
constexpr size_t kControlOnlyBytes = 8;  // header bytes 8 and 9: C7 to C14
// A reliability is taken as 0 to this many nats, so that no sum of them
// overflows whatever a decoder hands over.
constexpr float kMostNats = 1000.0f;

struct Copy {
    Packet bytes;
    uint32_t reliability = 0;  // 1 + index into State::reliabilities; 0: none given
    uint8_t row = 0;
    uint8_t designation = kNoDesignation;  // rows 26 to 28
    // How far a parity check passed in this packet can be trusted: a random
    // byte passes half the time, so a packet failing in a share f of its
    // parity bytes (a slipped bit, another signal read as teletext) is
    // trusted 1 - 2f, and not at all from half on.
    float trust = 1;
};

float TrustOf(const Packet& packet, int row) {
    if (row > kLastTextRow) return 1;
    const size_t from = row == 0 ? kHeaderTextOffset : 2;
    unsigned failed = 0;
    for (size_t i = from; i < kPacketBytes; ++i) failed += !HasOddParity(packet[i]);
    return std::max(0.0f, 1.0f - 2.0f * static_cast<float>(failed) / static_cast<float>(kPacketBytes - from));
}

struct Transmission {
    PageKey key;
    uint64_t header = 0;            // reception index of its header
    std::vector<uint32_t> copies;   // indices into State::copies, header first
};

// Where a packet goes in its page, and the order the result sends it in:
// header, X/27, X/28, X/26, then the rows.
uint32_t Slot(int row, uint8_t designation) {
    const uint32_t rank = row == 0 ? 0 : row == kLinksRow ? 1 : row == kPageDesignationRow ? 2 : row == kEnhancementRow ? 3 : 4;
    return rank << 12 | static_cast<uint32_t>(row) << 4 | (designation == kNoDesignation ? 0 : designation);
}

// A few of the values a cell took in a group's copies, with their weights:
// enough to say which one leads, for comparing a transmission with it.
struct Tally {
    std::array<uint8_t, kTallyValues> value{};
    std::array<float, kTallyValues> weight{};
    void Add(uint8_t byte, float w) {
        for (size_t i = 0; i < kTallyValues; ++i) {
            if (weight[i] > 0 && value[i] == byte) {
                weight[i] += w;
                return;
            }
        }
        // A full tally keeps its leaders; what it drops is noise.
        for (size_t i = 0; i < kTallyValues; ++i) {
            if (weight[i] == 0) {
                value[i] = byte;
                weight[i] = w;
                return;
            }
        }
    }
    std::optional<uint8_t> Leader() const {
        size_t best = 0;
        for (size_t i = 1; i < kTallyValues; ++i)
            if (weight[i] > weight[best]) best = i;
        if (weight[best] == 0) return std::nullopt;
        return value[best];
    }
};

struct Group {
    std::vector<uint32_t> members;  // transmissions, in reception order
    double widestDifference = 0;
    std::vector<Tally> cells = std::vector<Tally>(kComparedRows * kRowColumns);
};

// One copy's say on one unit: a byte, a Hamming 8/4 nibble or a triplet.
struct Ballot {
    uint32_t value;  // what is voted on; values of failed copies are kept apart
    bool passed;     // the copy passed its check
    float weight;
};

// A page number with a hex digit is no page a viewer can call up: time
// filling headers and data use them. Headers alone under such a number are
// most often a time-filling header (page FF) whose number was misread, so
// they make no subpage (the rows a stray left there are not its own); one
// with rows is kept, whatever its number.
bool IsHeaderAloneUnderNonDisplayNumber(const SquashedSubpage& sub) {
    const int page = sub.key.page;
    return ((page >> 4) > 9 || (page & 0xF) > 9) && sub.packets.size() == 1;
}

struct Candidate {
    uint32_t value;
    float weight = 0;       // of the copies that passed
    uint32_t passed = 0;    // copies that passed
    uint32_t failed = 0;    // copies that failed
    uint32_t latest = 0;    // position of its latest copy in the run
};

constexpr uint32_t kFailedValue = 1u << 30;

}  // namespace

struct Squasher::State {
    std::vector<Copy> copies;
    std::vector<ByteReliability> reliabilities;
    std::vector<Transmission> transmissions;
    std::vector<int32_t> packetTransmission;  // per packet added
    std::array<std::optional<uint32_t>, 9> open{};  // per magazine, the transmission its rows go to
    // 8/30 by format (keys 0 and 1), then M/29 by magazine and designation:
    // the latest of those with the fewest failed checks, and that number.
    std::map<uint32_t, std::pair<Packet, unsigned>> service;
    SquashStats stats;

    void KeepService(uint32_t key, const Packet& packet, const PacketAddress& address, uint8_t designation) {
        const PacketProtection protection = ProtectionOf(address, designation);
        unsigned failed = 0;
        for (size_t i = 0; i < kPacketBytes; ++i) {
            if (protection[i] != ByteProtection::kHamming2418) failed += !PassesCheck(protection[i], packet[i]);
            else if ((i - kFirstTripletOffset) % 3 == 0) failed += !DecodeHamming2418(packet.data() + i);
        }
        const auto kept = service.find(key);
        if (kept == service.end() || failed <= kept->second.second) service[key] = {packet, failed};
    }

    float Weight(const Copy& copy, size_t byte, bool corrected) const {
        const float nominal = corrected ? kCorrectedByteNats : kCheckedByteNats;
        if (copy.reliability == 0) return nominal * copy.trust;
        float given = reliabilities[copy.reliability - 1][byte];
        if (!(given >= 0)) given = 0;  // NaN too
        given = std::min(given, kMostNats);
        return (corrected ? std::min(given, nominal) : given) * copy.trust;
    }

    Ballot Read(const Copy& copy, ByteProtection protection, size_t at) const {
        const Packet& b = copy.bytes;
        switch (protection) {
        case ByteProtection::kHamming84: {
            const uint8_t entry = kHamming84Decode[b[at]];
            if (entry == kHammingUncorrectable) return {kFailedValue | b[at], false, 0};
            return {entry & 0x0Fu, true, Weight(copy, at, entry & kHammingCorrected)};
        }
        case ByteProtection::kHamming2418: {
            HammingCounts counts;
            const auto data = DecodeHamming2418(b.data() + at, &counts);
            if (!data) return {kFailedValue | b[at] | b[at + 1] << 8 | static_cast<uint32_t>(b[at + 2]) << 16, false, 0};
            const bool corrected = counts.corrected != 0;
            const float w = std::min({Weight(copy, at, corrected), Weight(copy, at + 1, corrected),
                                      Weight(copy, at + 2, corrected)});
            return {*data, true, w};
        }
        case ByteProtection::kOddParity:
            if (!HasOddParity(b[at]) || copy.trust == 0) return {kFailedValue | b[at], false, 0};
            return {b[at], true, Weight(copy, at, false)};
        case ByteProtection::kNone: break;
        }
        return {b[at], true, Weight(copy, at, false)};
    }
};

Squasher::Squasher(SquashOptions options) : options_(options), state_(std::make_unique<State>()) {}
Squasher::~Squasher() = default;

void Squasher::Add(const Packet& packet, const ByteReliability* reliability) {
    State& s = *state_;
    const uint64_t index = s.stats.packets++;
    s.packetTransmission.push_back(-1);
    const auto address = DecodeAddress(packet);
    if (!address) {
        ++s.stats.withoutAddress;
        return;
    }
    auto& open = s.open[address->magazine];
    Copy copy{.bytes = packet,
              .reliability = 0,
              .row = static_cast<uint8_t>(address->row),
              .designation = kNoDesignation,
              .trust = TrustOf(packet, address->row)};
    const auto keep = [&] {
        if (reliability) {
            s.reliabilities.push_back(*reliability);
            copy.reliability = static_cast<uint32_t>(s.reliabilities.size());
        }
        s.copies.push_back(copy);
        return static_cast<uint32_t>(s.copies.size() - 1);
    };

    if (address->row == 0) {
        // As a receiver does: any header ends its magazine's page, a serial
        // one every magazine's, and a time-filling one starts none.
        open.reset();
        // Bytes 8 and 9 hold control bits only: a header that fails there
        // still names its page, and its other control bits are voted.
        Packet named = packet;
        for (size_t i = kControlOnlyBytes; i < kHeaderTextOffset; ++i)
            if (kHamming84Decode[named[i]] == kHammingUncorrectable) named[i] = kHamming84Encode[0];
        const auto header = DecodePageHeader(named, *address);
        if (!header) return;
        if (header->control & kControlMagazineSerial)
            for (auto& other : s.open) other.reset();
        if (header->page == kTimeFillingPage) return;
        ++s.stats.transmissions;
        s.transmissions.push_back({.key = {header->magazine, header->page, header->subcode}, .header = index, .copies = {}});
        s.transmissions.back().copies.push_back(keep());
        open = static_cast<uint32_t>(s.transmissions.size() - 1);
        s.packetTransmission.back() = static_cast<int32_t>(*open);
        return;
    }
    const auto designation = DecodeHamming84(packet[kDesignationOffset]);
    if (address->row == kMagazineDesignationRow) {
        if (designation && DecodeDesignations(packet, address->row))
            s.KeepService(16u + static_cast<uint32_t>(address->magazine) * 16 + *designation, packet, *address,
                          *designation);
        return;
    }
    if (address->row >= 30) {
        const PacketAddress a = *address;
        if (IsBroadcastPacket(a) && DecodeBroadcastData(packet))
            s.KeepService(*designation >> 1 & 1, packet, a, *designation);
        return;
    }
    if (!open) return;
    if (copy.trust == 0) {
        ++s.stats.garbled;  // no copy of a row, and none to invent one from
        return;
    }
    if (address->row > kLastTextRow) {
        if (!designation) return;  // its place in the page is unknown
        copy.designation = *designation;
    }
    s.transmissions[*open].copies.push_back(keep());
    s.packetTransmission.back() = static_cast<int32_t>(*open);
}

void Squasher::EndInput() { state_->open = {}; }

namespace {

// The share of the bytes both hold that differ, or nothing when they hold
// too few in common to tell.
std::optional<double> Difference(const Group& group, const Transmission& t, const std::vector<Copy>& copies) {
    unsigned compared = 0, differ = 0;
    std::array<bool, kComparedRows> seen{};
    for (const uint32_t c : t.copies) {
        const Copy& copy = copies[c];
        if (copy.row >= kComparedRows || seen[copy.row]) continue;
        seen[copy.row] = true;
        const size_t from = copy.row == 0 ? kHeaderTextOffset : 2;
        const size_t to = copy.row == 0 ? kClockOffset : kPacketBytes;
        for (size_t i = from; i < to; ++i) {
            if (!HasOddParity(copy.bytes[i])) continue;
            const auto leader = group.cells[copy.row * kRowColumns + i - 2].Leader();
            if (!leader) continue;
            ++compared;
            differ += *leader != copy.bytes[i];
        }
    }
    if (compared < kMinComparedBytes) return std::nullopt;
    return static_cast<double>(differ) / compared;
}

void Join(Group& group, uint32_t index, const Transmission& t, const std::vector<Copy>& copies) {
    group.members.push_back(index);
    for (const uint32_t c : t.copies) {
        const Copy& copy = copies[c];
        if (copy.row >= kComparedRows) continue;
        const size_t from = copy.row == 0 ? kHeaderTextOffset : 2;
        const size_t to = copy.row == 0 ? kClockOffset : kPacketBytes;
        for (size_t i = from; i < to; ++i)
            if (HasOddParity(copy.bytes[i])) group.cells[copy.row * kRowColumns + i - 2].Add(copy.bytes[i], 1.0f);
    }
}

// The bytes a unit's value is sent as.
void WriteUnit(ByteProtection protection, uint32_t value, uint8_t* out) {
    if (value & kFailedValue) {
        out[0] = static_cast<uint8_t>(value);
        if (protection == ByteProtection::kHamming2418) {
            out[1] = static_cast<uint8_t>(value >> 8);
            out[2] = static_cast<uint8_t>(value >> 16);
        }
        return;
    }
    switch (protection) {
    case ByteProtection::kHamming84: out[0] = kHamming84Encode[value & 0xF]; return;
    case ByteProtection::kHamming2418: {
        const auto bytes = EncodeHamming2418(value);
        std::copy(bytes.begin(), bytes.end(), out);
        return;
    }
    case ByteProtection::kOddParity:
    case ByteProtection::kNone: out[0] = static_cast<uint8_t>(value); return;
    }
}

uint16_t Clamp16(uint32_t n) { return static_cast<uint16_t>(std::min<uint32_t>(n, 0xFFFF)); }

}  // namespace

SquashResult Squasher::Finish() {
    State& s = *state_;
    SquashResult result;
    result.stats = s.stats;
    for (const auto& [key, kept] : s.service) result.service.push_back(kept.first);

    result.packetTransmission = std::move(s.packetTransmission);
    result.transmissionSubpage.assign(s.transmissions.size(), -1);
    result.transmissionPackets.resize(s.transmissions.size());
    for (const Transmission& t : s.transmissions) result.transmissionHeader.push_back(t.header);
    std::vector<uint32_t> order(s.transmissions.size());
    for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return s.transmissions[a].key < s.transmissions[b].key; });

    std::vector<Candidate> candidates;
    struct SlotCopy {
        uint32_t slot, copy, transmission;
    };
    std::vector<SlotCopy> slots;
    const auto vote = [&](const Group& group) {
        SquashedSubpage sub;
        const Transmission& first = s.transmissions[group.members.front()];
        sub.key = first.key;
        sub.transmissions = static_cast<unsigned>(group.members.size());
        sub.widestDifference = group.widestDifference;
        sub.firstPacket = first.header;
        sub.lastPacket = s.transmissions[group.members.back()].header;
        slots.clear();
        for (const uint32_t m : group.members)
            for (const uint32_t c : s.transmissions[m].copies)
                slots.push_back({Slot(s.copies[c].row, s.copies[c].designation), c, m});
        std::stable_sort(slots.begin(), slots.end(), [](const auto& a, const auto& b) { return a.slot < b.slot; });

        for (size_t begin = 0; begin < slots.size();) {
            size_t end = begin;
            while (end < slots.size() && slots[end].slot == slots[begin].slot) ++end;
            uint32_t carriers = 0;  // transmissions with a copy
            for (size_t k = begin; k < end; ++k) carriers += k == begin || slots[k].transmission != slots[k - 1].transmission;
            if (carriers * kStrayRowShare < group.members.size()) {
                ++sub.strayRows;
                begin = end;
                continue;
            }
            const Copy& sample = s.copies[slots[begin].copy];
            const PacketProtection protection = ProtectionOf(sample.row, sample.designation == kNoDesignation
                                                                             ? std::nullopt
                                                                             : std::optional<uint8_t>(sample.designation));
            Packet out{};
            PacketVotes votes{};
            const size_t voted = sample.row == 0 ? kClockOffset : kPacketBytes;
            for (size_t at = 0; at < voted;) {
                const ByteProtection p = protection[at];
                const size_t width = p == ByteProtection::kHamming2418 ? 3 : 1;
                candidates.clear();
                for (size_t k = begin; k < end; ++k) {
                    const Ballot ballot = s.Read(s.copies[slots[k].copy], p, at);
                    auto it = std::find_if(candidates.begin(), candidates.end(),
                                           [&](const Candidate& c) { return c.value == ballot.value; });
                    if (it == candidates.end()) it = candidates.insert(candidates.end(), Candidate{.value = ballot.value});
                    if (ballot.passed) {
                        it->weight += ballot.weight;
                        ++it->passed;
                    } else {
                        ++it->failed;
                    }
                    it->latest = static_cast<uint32_t>(k - begin);
                }
                // A copy that passed its check beats any number that failed;
                // among equals the latest wins.
                const auto better = [](const Candidate& a, const Candidate& b) {
                    if ((a.passed > 0) != (b.passed > 0)) return a.passed > 0;
                    if (a.passed > 0 && a.weight != b.weight) return a.weight > b.weight;
                    if (a.passed == 0 && a.failed != b.failed) return a.failed > b.failed;
                    return a.latest > b.latest;
                };
                const Candidate* winner = &candidates.front();
                for (const Candidate& c : candidates)
                    if (better(c, *winner)) winner = &c;
                float margin = 0;
                if (winner->passed > 0) {
                    float second = 0;
                    for (const Candidate& c : candidates)
                        if (&c != winner && c.passed > 0) second = std::max(second, c.weight);
                    margin = winner->weight - second;
                }
                WriteUnit(p, winner->value, out.data() + at);
                // The header must stay readable: control bits no copy could
                // read are sent clear.
                if (sample.row == 0 && at >= kControlOnlyBytes && at < kHeaderTextOffset && winner->passed == 0)
                    out[at] = kHamming84Encode[0];
                const ByteVote v{.margin = margin,
                                 .agreeing = Clamp16(winner->passed + winner->failed),
                                 .copies = Clamp16(static_cast<uint32_t>(end - begin))};
                for (size_t j = at; j < at + width; ++j) {
                    votes[j] = v;
                    sub.doubtful += v.Doubtful();
                    for (size_t k = begin; k < end; ++k) {
                        if (s.copies[slots[k].copy].bytes[j] != out[j]) {
                            ++sub.changed;
                            break;
                        }
                    }
                }
                at += width;
            }
            if (sample.row == 0) {
                // The clock moves on from one header to the next, so it is
                // not voted byte by byte: it is a whole clock as one header
                // read it, the one most headers read alike, the latest of
                // those on a tie (among headers that read it whole). One
                // recording of a ticking clock reads each time once and
                // keeps the latest; recordings of one evening hold the same
                // headers, and a decoder that forces parity (a tape's)
                // misreads a clock without failing it, but seldom alike in
                // most of them. Recordings of different spans give the
                // latest time most of them read.
                std::map<std::array<uint8_t, kClockColumns>, uint32_t> readAlike;
                const auto clockOf = [&](size_t k) {
                    std::array<uint8_t, kClockColumns> clock{};
                    const Packet& b = s.copies[slots[k].copy].bytes;
                    std::copy(b.begin() + kClockOffset, b.end(), clock.begin());
                    return clock;
                };
                const auto whole = [&](size_t k) {
                    const Packet& b = s.copies[slots[k].copy].bytes;
                    return std::all_of(b.begin() + kClockOffset, b.end(), HasOddParity);
                };
                for (size_t k = begin; k < end; ++k)
                    if (whole(k)) ++readAlike[clockOf(k)];
                size_t from = end - 1;
                uint32_t most = 0;
                for (size_t k = end; k-- > begin;) {
                    if (!whole(k)) continue;
                    const uint32_t alike = readAlike[clockOf(k)];
                    if (alike > most) {
                        most = alike;
                        from = k;
                    }
                }
                const Copy& clock = s.copies[slots[from].copy];
                for (size_t j = kClockOffset; j < kPacketBytes; ++j) {
                    out[j] = clock.bytes[j];
                    uint32_t same = 0;
                    for (size_t k = begin; k < end; ++k) same += s.copies[slots[k].copy].bytes[j] == out[j];
                    votes[j] = {.margin = HasOddParity(out[j]) ? s.Weight(clock, j, false) : 0.0f,
                                .agreeing = Clamp16(same),
                                .copies = Clamp16(static_cast<uint32_t>(end - begin))};
                    sub.doubtful += votes[j].Doubtful();
                }
            }
            for (size_t k = begin; k < end; ++k) {
                auto& held = result.transmissionPackets[slots[k].transmission];
                if (held.empty() || held.back() != sub.packets.size()) held.push_back(static_cast<uint32_t>(sub.packets.size()));
            }
            sub.packets.push_back(out);
            sub.votes.push_back(votes);
            begin = end;
        }
        return sub;
    };

    for (size_t begin = 0; begin < order.size();) {
        size_t end = begin;
        const PageKey key = s.transmissions[order[begin]].key;
        while (end < order.size() && s.transmissions[order[end]].key == key) ++end;
        std::vector<Group> groups;
        size_t latest = 0;  // the group last joined
        for (size_t k = begin; k < end; ++k) {
            const Transmission& t = s.transmissions[order[k]];
            std::optional<size_t> best;
            double bestDifference = 2;
            bool anyKnown = false;
            for (size_t g = 0; g < groups.size(); ++g) {
                const auto d = Difference(groups[g], t, s.copies);
                if (!d) continue;
                anyKnown = true;
                if (*d < bestDifference) {
                    bestDifference = *d;
                    best = g;
                }
            }
            if (best && bestDifference > options_.groupDifference) best.reset();
            if (!best && !anyKnown && !groups.empty()) best = latest;
            if (!best) {
                groups.emplace_back();
                best = groups.size() - 1;
            }
            Join(groups[*best], order[k], t, s.copies);
            if (best && groups[*best].members.size() > 1 && bestDifference <= 1)
                groups[*best].widestDifference = std::max(groups[*best].widestDifference, bestDifference);
            latest = *best;
        }
        for (const Group& group : groups) {
            if (group.members.size() < options_.minCopies) {
                ++result.stats.belowMinCopies;
                continue;
            }
            SquashedSubpage voted = vote(group);
            if (IsHeaderAloneUnderNonDisplayNumber(voted)) {
                ++result.stats.headersOnly;
                continue;
            }
            for (const uint32_t m : group.members)
                result.transmissionSubpage[m] = static_cast<int32_t>(result.subpages.size());
            result.subpages.push_back(std::move(voted));
        }
        begin = end;
    }
    *state_ = State{};
    return result;
}

std::optional<double> TransmissionDifference(std::span<const Packet> a, std::span<const Packet> b) {
    std::vector<Copy> copies;
    Transmission ta, tb;
    for (const auto& [packets, t] : {std::pair{a, &ta}, std::pair{b, &tb}}) {
        for (const Packet& p : packets) {
            const auto address = DecodeAddress(p);
            if (!address) continue;
            t->copies.push_back(static_cast<uint32_t>(copies.size()));
            copies.push_back({.bytes = p, .reliability = 0, .row = static_cast<uint8_t>(address->row)});
        }
    }
    Group group;
    Join(group, 0, tb, copies);
    return Difference(group, ta, copies);
}

CellVotes VotesOfCells(const SquashedSubpage& sub) {
    CellVotes cells{};
    for (size_t i = 0; i < sub.packets.size(); ++i) {
        const auto address = DecodeAddress(sub.packets[i]);
        if (!address || address->row >= kPageRows) continue;
        // A page keeps row 0 from column 8 on as the header's bytes from 10
        // on, and rows 1 to 24 from their byte 2: a cell is its byte less 2.
        const size_t first = address->row == 0 ? kHeaderTextOffset : 2;
        for (size_t b = first; b < kPacketBytes; ++b) cells[address->row][b - 2] = sub.votes[i][b];
    }
    return cells;
}

std::vector<Packet> VotedInPlaceOf(const SquashResult& result, uint64_t reception, const Packet& itself) {
    if (reception >= result.packetTransmission.size() || result.packetTransmission[reception] < 0) return {itself};
    const auto t = static_cast<size_t>(result.packetTransmission[reception]);
    const int32_t sub = result.transmissionSubpage[t];
    if (result.transmissionHeader[t] != reception || sub < 0) return {};
    std::vector<Packet> out;
    for (const uint32_t p : result.transmissionPackets[t]) out.push_back(result.subpages[static_cast<size_t>(sub)].packets[p]);
    return out;
}

std::vector<Packet> SquashedPackets(const SquashResult& result) {
    std::vector<Packet> out(result.service);
    for (const SquashedSubpage& sub : result.subpages) out.insert(out.end(), sub.packets.begin(), sub.packets.end());
    return out;
}

}  // namespace teleslice
