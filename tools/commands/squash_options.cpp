/*
 * Runs the vote for the commands and words its outcome. SquashInputs opens the inputs one after
 * the other; a SquashFeeder hands their packets to a single Squasher, which is told where each
 * input ends and gives its result once, after the last. On the way the first input's packets can
 * be kept, for a caller that sends them again with the voted text.
 */
#include "tools/commands/squash_options.h"

#include "tools/errors.h"

#include <fmt/format.h>

namespace teleslice {

namespace {

// Gives each packet to the vote and, when kept is not null, stores a copy in order of arrival. It
// owns neither the squasher nor the list.
class SquashFeeder final : public PacketSink {
public:
    SquashFeeder(Squasher& squasher, std::vector<SourcePacket>* kept) : squasher_(squasher), kept_(kept) {}
    void Add(const SourcePacket& packet) override {
        // Null tells the squasher that the source gave no reliabilities for this packet.
        squasher_.Add(packet.bytes, packet.marks ? &packet.marks->reliability : nullptr);
        if (kept_) {
            kept_->push_back(packet);
            // The copy outlives the source, which SquashInputs closes after each input, so it does
            // not carry the pointer to the marks. The vote above has already used them.
            kept_->back().marks = nullptr;
        }
    }

private:
    Squasher& squasher_;
    std::vector<SourcePacket>* kept_;
};

}  // namespace

SquashOptions SquashSettings::Options() const {
    // The option is in percent, the squasher wants a fraction: 25 becomes 0.25.
    return {.groupDifference = groupDifferencePercent / 100, .minCopies = minCopies};
}

void AddSquashOptions(CLI::App& command, SquashSettings& settings, CLI::Option* votedBy) {
    const std::string group = "Squash";
    command
        .add_option("--min-copies", settings.minCopies,
                    "leave out subpages the vote saw fewer times than this (a page number misread once\n"
                    "makes a page of its own)")
        ->check(CLI::Range(1u, 1000000u))
        ->capture_default_str()
        ->group(group);
    command
        .add_option("--group-difference", settings.groupDifferencePercent,
                    "percent of the bytes a transmission shares with the others of its page number that\n"
                    "may differ for it to be voted with them; one that differs more (the same page number\n"
                    "with other text, days later) is a subpage of its own")
        ->check(CLI::Range(0.0, 100.0))
        ->capture_default_str()
        ->group(group);
    // Has to follow the registrations above, as get_option throws for a name the command does not
    // have yet.
    if (votedBy != nullptr)
        for (const char* name : {"--min-copies", "--group-difference"}) command.get_option(name)->needs(votedBy);
}

SquashReading SquashInputs(const PacketInputOptions& input, const SquashSettings& settings, bool keepFirst,
                           unsigned packetsPerField) {
    SquashReading reading;
    Squasher squasher(settings.Options());
    // Called before any input is opened, so options that do not fit are refused before decoding
    // starts.
    const std::vector<std::string> inputs = PacketInputs(input);
    for (size_t i = 0; i < inputs.size(); ++i) {
        const auto source = OpenPacketSource(input, inputs[i], packetsPerField);
        reading.names.push_back(source->Name());
        // Only the first input is kept. Its packets are also the first the squasher gets, so
        // position k in reading.first is packet k of the vote, which the subtitles command relies
        // on to look up voted text.
        SquashFeeder feeder(squasher, keepFirst && i == 0 ? &reading.first : nullptr);
        const int64_t fields = source->Packets(feeder);
        if (i == 0) reading.firstFields = fields;
        squasher.EndInput();
    }
    reading.result = squasher.Finish();
    return reading;
}

std::string SquashSummary(const SquashResult& result) {
    std::string out;
    // Summed over the subpages in the result, so those left out of it add nothing to these two
    // totals.
    uint64_t changed = 0, doubtful = 0;
    for (const SquashedSubpage& sub : result.subpages) {
        // The subcode is printed as four hex digits. The difference added below is a fraction in
        // the result: 0.034 prints as 3.4%.
        out += fmt::format("{}/{:04X}: {} transmission{}, {} byte{} changed by the vote, {} doubtful",
                           PageNumberText(sub.key.magazine, sub.key.page), sub.key.subcode, sub.transmissions,
                           sub.transmissions == 1 ? "" : "s", sub.changed, sub.changed == 1 ? "" : "s", sub.doubtful);
        // How near --group-difference its copies came.
        if (sub.widestDifference > 0)
            out += fmt::format(", copies up to {:.1f}% apart", 100 * sub.widestDifference);
        if (sub.strayRows)
            out += fmt::format(", {} stray row{} left out", sub.strayRows, sub.strayRows == 1 ? "" : "s");
        out += "\n";
        changed += sub.changed;
        doubtful += sub.doubtful;
    }
    const SquashStats& s = result.stats;
    out += fmt::format("{} subpage{} from {} transmission{} in {} packets ({} without a readable address); "
                       "{} byte{} changed by the vote, {} doubtful",
                       result.subpages.size(), result.subpages.size() == 1 ? "" : "s", s.transmissions,
                       s.transmissions == 1 ? "" : "s", s.packets, s.withoutAddress, changed, changed == 1 ? "" : "s",
                       doubtful);
    if (s.belowMinCopies) out += fmt::format("; {} subpage{} seen too few times left out", s.belowMinCopies,
                                             s.belowMinCopies == 1 ? "" : "s");
    if (s.headersOnly)
        out += fmt::format("; {} subpage{} of headers alone under a page number with a hex digit (time filling, "
                           "misread) left out",
                           s.headersOnly, s.headersOnly == 1 ? "" : "s");
    out += "\n";
    return out;
}

std::string VoteText(const ByteVote& vote) {
    // Full agreement without any margin is no evidence for the byte, so it is not worded as copies
    // agreeing.
    if (vote.margin <= 0 && vote.agreeing == vote.copies)
        return fmt::format("no copy of {} passed its check", vote.copies);
    // The noun follows the copies and the verb those agreeing: "1 of 1 copy agrees", "1 of 3
    // copies agrees", "2 of 3 copies agree".
    return fmt::format("{} of {} cop{} agree{}, by {:.1f} nats", vote.agreeing, vote.copies, vote.copies == 1 ? "y" : "ies",
                       vote.agreeing == 1 ? "s" : "", vote.margin);
}

}  // namespace teleslice
