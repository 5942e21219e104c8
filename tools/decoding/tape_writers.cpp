/*
 * Turns the tape decoder's packets into bare packet bytes, samples as the driver lays them out, or
 * one line of text a packet in either of two styles. MakeTapePacketWriter picks the writer;
 * packets then go in through Consume, and Finish must follow the last one, since samples are held
 * back until their field is complete. The writers keep a reference to the OutputFile, which must
 * outlive them.
 */
#include "tools/decoding/tape_writers.h"

#include "slicer/teletext_sample.h"
#include "tools/errors.h"

#include <fmt/format.h>

#include <array>
#include <vector>

namespace teleslice {

namespace {

// The record's packet is a view of the packet's own bytes, so it is good only while that packet
// lives; the callers here use it within one expression.
SampleRecord RecordOf(const TapePacket& packet) {
    return SampleRecord{
        .field = static_cast<int64_t>(packet.fieldIndex),
        .fieldFlags = packet.fieldFlags,
        .lineNumber = packet.lineNumber,
        .packet = std::span<const uint8_t, kTeletextPacketSize>(packet.bytes.data(), kTeletextPacketSize),
    };
}

class T42Writer final : public TapePacketWriter {
public:
    explicit T42Writer(OutputFile& out) : out_(out) {}
    void Consume(const TapePacket& packet) override { out_.Write(packet.bytes.data(), packet.bytes.size()); }

private:
    OutputFile& out_;
};

// The line format is a template argument, so the two text formats share this class and differ only
// in the function named in MakeTapePacketWriter.
template <std::string (*Line)(const TapePacket&)>
class LineWriter final : public TapePacketWriter {
public:
    explicit LineWriter(OutputFile& out) : out_(out) {}
    void Consume(const TapePacket& packet) override {
        line_ = Line(packet);
        line_ += '\n';
        out_.Write(line_);
    }

private:
    OutputFile& out_;
    std::string line_;
};

// One sample for each field with a packet, as the driver completes one only
// when a line gave a packet.
class SamplesWriter final : public TapePacketWriter {
public:
    SamplesWriter(OutputFile& out, const CaptureGeometry& geometry)
        : out_(out), videoStandard_(geometry.videoStandard), samplingRate_(geometry.samplingRate) {}
    void Consume(const TapePacket& packet) override {
        // A change of field index is what shows that a field is over, so the packets of one field
        // must arrive together; split ones would give two samples.
        if (!packets_.empty() && packets_.front().fieldIndex != packet.fieldIndex) Flush();
        packets_.push_back(packet);
    }
    void Finish() override { Flush(); }

private:
    void Flush() {
        // Finish comes here even when no packet did, and then nothing is written.
        if (packets_.empty()) return;
        std::vector<SampleLine> lines;
        for (const TapePacket& packet : packets_)
            lines.push_back({.fieldFlags = packet.fieldFlags, .lineNumber = packet.lineNumber, .packet = &packet.bytes});
        const SampleFrame frame{.videoStandard = videoStandard_,
                                .samplingRate = samplingRate_,
                                .pictureNumber = static_cast<int64_t>(packets_.front().fieldIndex),
                                .dropCount = packets_.front().framesDropped};
        BuildSample(sample_, frame, lines);
        out_.Write(sample_.data(), sample_.size());
        // Not before this point: lines points into packets_ until the sample is built.
        packets_.clear();
    }

    OutputFile& out_;
    uint32_t videoStandard_;
    uint32_t samplingRate_;
    std::vector<TapePacket> packets_;  // of one field
    std::array<uint8_t, kTeletextSampleSize> sample_{};
};

}  // namespace

std::string TapeRecordLine(const TapePacket& packet) {
    std::string line = RecordLine(RecordOf(packet));
    line += ' ';
    for (const bool doubtful : packet.marks.doubtful) line += doubtful ? kDoubtfulMark : kTrustedMark;
    return line;
}

std::string TapePacketLine(const TapePacket& packet) {
    std::string line = PacketLine(RecordOf(packet));
    const auto& doubtful = packet.marks.doubtful;
    std::string runs;
    for (size_t i = 0; i < doubtful.size(); ++i) {
        if (!doubtful[i]) continue;
        // A run is taken whole and i moved to its end: bytes 3, 12, 13 and 14 give " 3 12-14",
        // each run bringing its own leading space.
        size_t last = i;
        while (last + 1 < doubtful.size() && doubtful[last + 1]) ++last;
        runs += last == i ? fmt::format(" {}", i) : fmt::format(" {}-{}", i, last);
        i = last;
    }
    if (!runs.empty()) line += "  doubtful bytes:" + runs;
    return line;
}

std::unique_ptr<TapePacketWriter> MakeTapePacketWriter(OutputFormat format, OutputFile& out,
                                                       const CaptureGeometry& geometry) {
    switch (format) {
        case OutputFormat::T42: return std::make_unique<T42Writer>(out);
        case OutputFormat::Samples: {
            const uint32_t lines = geometry.TeletextLastLine() - geometry.TeletextFirstLine() + 1;
            if (lines > kTeletextMaxLines)
                throw UsageError(fmt::format(
                    "a sample holds the packets of at most {} lines, as the driver's do, and the tape decoder "
                    "decodes the {} teletext lines {}-{} of each field: give fewer (--start-line, --lines) or "
                    "another --format",
                    kTeletextMaxLines, lines, geometry.TeletextFirstLine(), geometry.TeletextLastLine()));
            return std::make_unique<SamplesWriter>(out, geometry);
        }
        case OutputFormat::Records: return std::make_unique<LineWriter<TapeRecordLine>>(out);
        case OutputFormat::Text: return std::make_unique<LineWriter<TapePacketLine>>(out);
    }
    return nullptr;
}

}  // namespace teleslice
