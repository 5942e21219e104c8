// The tool's tape decoding: groups of fields over workers, the packets in
// field and line order whatever the workers; and the packet source handing
// them on with their marks, on the capture's clock, as the codec's are not.
#include "tools/decoding/tape_decoding.h"

#include "tests/tools/program_runner.h"
#include "tools/commands/commands.h"

#include <gtest/gtest.h>


namespace teleslice {
namespace {

using testing::ScratchDirectory;

class Collect final : public TapePacketConsumer, public PacketSink {
public:
    void Consume(const TapePacket& packet) override { tape.push_back(packet); }
    void Add(const SourcePacket& packet) override {
        source.push_back(packet);
        source.back().marks = nullptr;  // valid only while the sink has it
        if (packet.marks != nullptr) confidences.push_back(packet.marks->confidence);
    }
    std::vector<TapePacket> tape;
    std::vector<SourcePacket> source;
    std::vector<double> confidences;  // of the packets with marks
};

// A bt8x8 capture (2048x16: two fields a frame, a frame counter) of the
// sample's first packets through the mild tape channel.
std::string DrawCapture(const ScratchDirectory& dir, size_t packets) {
    testing::WriteFile(dir / "p.t42", testing::ReadFile(testing::SamplePacketsPath()).substr(0, packets * 42));
    SynthOptions synth;
    synth.input = dir / "p.t42";
    synth.output = dir / "tape.vbi";
    synth.geometry.preset = "bt8x8";
    synth.channel = "vhs";
    RunSynth(synth);
    return synth.output;
}

CaptureGeometry Bt8x8() {
    GeometryOptions options;
    options.preset = "bt8x8";
    return ResolveGeometry(options);
}

TEST(TapeDecoding, GroupsGiveThePacketsInOrderForAnyWorkers) {
    ScratchDirectory dir;
    const std::string capture = DrawCapture(dir, 16 * 7);  // 7 fields, and an 8th blank
    for (const unsigned group : {1u, 3u, kFieldsPerDecoder}) {
        SCOPED_TRACE(group);
        std::optional<std::vector<TapePacket>> first;
        for (const unsigned workers : {1u, 2u, 5u}) {
            Collect got;
            const TapeCounts counts = TapeDecoding(capture, Bt8x8(), workers, group).Run(got, false);
            EXPECT_EQ(counts.capture.fields, 8u);
            EXPECT_EQ(counts.lines, 8u * 16);
            ASSERT_EQ(counts.linesLocked, got.tape.size());
            ASSERT_EQ(got.tape.size(), 16u * 7);
            for (size_t i = 0; i < got.tape.size(); ++i) {
                EXPECT_EQ(got.tape[i].fieldIndex, i / 16);
                EXPECT_EQ(got.tape[i].lineNumber, 7 + i % 16);
                EXPECT_EQ(got.tape[i].fieldFlags, i / 16 % 2 + 1);
            }
            if (!first) {
                first = got.tape;
                continue;
            }
            for (size_t i = 0; i < got.tape.size(); ++i) {
                EXPECT_EQ(got.tape[i].bytes, (*first)[i].bytes) << workers << " workers, packet " << i;
                EXPECT_EQ(got.tape[i].marks.doubtful, (*first)[i].marks.doubtful);
                EXPECT_EQ(got.tape[i].marks.lockStart, (*first)[i].marks.lockStart);
            }
        }
    }
}

// What pages and subtitles read: every packet with its marks from the tape
// decoder, none from the codec.
TEST(TapeDecoding, TheSourceHandsOnItsPacketsWithTheirMarks) {
    ScratchDirectory dir;
    const auto open = [](const std::string& input, const std::string& decoder, const std::string& preset) {
        PacketInputOptions options;
        options.input = input;
        options.decoder = decoder;
        options.allLines = decoder == "codec";
        options.threads = decoder == "tape" ? 2 : 1;  // the codec's workers are processes: none forked here
        options.geometry.preset = preset;
        return OpenPacketSource(options);
    };
    Collect tape;
    EXPECT_EQ(open(DrawCapture(dir, 40), "tape", "bt8x8")->Packets(tape), 4);
    ASSERT_EQ(tape.source.size(), 40u);
    ASSERT_EQ(tape.confidences.size(), 40u);
    for (const double confidence : tape.confidences) EXPECT_GE(confidence, 0.75);
    EXPECT_EQ(tape.source.back().field, 2);
    EXPECT_EQ(tape.source.back().lineNumber, 7 + 40 % 16 - 1);

    Collect codec;
    open(testing::SampleCapturePath(), "codec", "range-a")->Packets(codec);
    EXPECT_FALSE(codec.source.empty());
    EXPECT_TRUE(codec.confidences.empty());
}

}  // namespace
}  // namespace teleslice
