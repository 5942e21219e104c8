/*
 * Gives commands one stream of packets whatever the input is: a T42 file, a capture decoded
 * through the codec, or one read by the tape decoder. The constructor settles which and builds at
 * most one decoder; Packets then follows that choice, with small adapters turning samples or tape
 * packets into SourcePackets for the sink. Field numbers and the returned field count include the
 * frames the capture dropped, so both are on the same clock. Scan stands apart, opening the input
 * itself and using no decoder.
 */
#include "tools/decoding/packet_source.h"

#include "tools/files/io.h"
#include "tools/files/t42.h"
#include "tools/decoding/capture_decoding.h"
#include "tools/decoding/progress.h"
#include "tools/decoding/tape_decoding.h"
#include "tools/decoding/tape_scan.h"
#include "tools/errors.h"

#include <fmt/format.h>

#include <algorithm>

namespace teleslice {

namespace {

// The packets of the samples the codec completes. A frame the capture
// dropped (its frame counter says how many so far) counts with all its
// fields, so the packets stay on the capture's clock.
class SamplePackets final : public SampleConsumer {
public:
    SamplePackets(PacketSink& sink, uint32_t fieldsPerFrame) : sink_(sink), fieldsPerFrame_(fieldsPerFrame) {}
    void Consume(SampleBytes sample) override {
        // With 2 fields per frame and 3 frames dropped so far, a record of field 10 is given out
        // as field 16.
        const int64_t dropped = SampleDropCount(sample) * fieldsPerFrame_;
        ForEachRecord(sample, [&](const SampleRecord& record) {
            packet_.field = record.field + dropped;
            packet_.lineNumber = record.lineNumber;
            packet_.fieldFlags = record.fieldFlags;
            packet_.bytes = PacketOf(record);
            sink_.Add(packet_);
        });
    }

private:
    PacketSink& sink_;
    int64_t fieldsPerFrame_;
    SourcePacket packet_;
};

// The tape decoder's packets as every command reads them: on the capture's
// clock, their marks with them.
class TapeSourcePackets final : public TapePacketConsumer {
public:
    TapeSourcePackets(PacketSink& sink, uint32_t fieldsPerFrame) : sink_(sink), fieldsPerFrame_(fieldsPerFrame) {}
    void Consume(const TapePacket& tape) override {
        packet_.field = static_cast<int64_t>(tape.fieldIndex) + tape.framesDropped * fieldsPerFrame_;
        packet_.lineNumber = tape.lineNumber;
        packet_.fieldFlags = tape.fieldFlags;
        packet_.bytes = tape.bytes;
        // Points into the tape packet passed in, so the marks can be relied on only during this
        // Add; a sink that wants them later has to copy them.
        packet_.marks = &tape.marks;
        sink_.Add(packet_);
    }

private:
    PacketSink& sink_;
    int64_t fieldsPerFrame_;
    SourcePacket packet_;
};

}  // namespace

bool ResolveT42(const PacketSourceSettings& s) {
    // A command that does not read T42 gets false here even when the kind says T42. With Auto the
    // name alone decides, not the contents.
    const bool t42 = s.readsT42 && (s.kind == InputKind::T42 || (s.kind == InputKind::Auto && LooksLikeT42Name(s.input)));
    // Capture options would have no effect on a T42 file, so they are refused instead of being
    // dropped silently. Only the first one given is named.
    if (t42 && !s.captureOptionsGiven.empty())
        throw UsageError(fmt::format("{} applies to a capture; {} is read as T42{}", s.captureOptionsGiven.front(),
                                     InputName(s.input),
                                     s.kind == InputKind::T42
                                         ? ""
                                         : " (its name ends in .t42; --input-format capture reads it as a capture)"));
    return t42;
}

PacketSource::PacketSource(const PacketSourceSettings& settings, const CaptureGeometry& geometry)
    : settings_(settings), geometry_(geometry), t42_(ResolveT42(settings)), name_(InputName(settings.input)) {
    // T42 input is settled first, so it is read as packets even when the tape decoder was chosen,
    // and the checks below do not apply to it. For T42, or when settings.decodes is false, no
    // decoder is built, and Samples and TapePackets both throw.
    if (t42_ || settings.decoder != Decoder::Tape) {
        if (!t42_ && settings.decodes)
            decoding_ = std::make_unique<CaptureDecoding>(settings.input, geometry, settings.allLines,
                                                          settings.driverImage, settings.workers);
        return;
    }
    // The tape decoder reads every line itself, without a driver: the
    // codec's ways are not its options, and ignoring them would leave the
    // user believing they had their effect.
    if (settings.allLines)
        throw UsageError("--all-lines slices every line through the codec; the tape decoder (--decoder tape) "
                         "decodes every line of every field already");
    if (settings.driverImage)
        throw UsageError("--driver-image names the driver the codec decodes through; the tape decoder "
                         "(--decoder tape) decodes without one");
    tape_ = std::make_unique<TapeDecoding>(settings.input, geometry, settings.workers);
}

PacketSource::~PacketSource() = default;

int64_t PacketSource::Packets(PacketSink& sink) {
    if (t42_) {
        const T42Contents contents = ReadT42(settings_.input);
        // A file with only part of a packet is not called empty; it adds nothing to the sink and
        // the result is 0 fields.
        if (contents.packets.empty() && contents.tailBytes == 0)
            throw InputError(fmt::format("{} is empty: there is no packet to read", name_));
        const int64_t perField = settings_.packetsPerField;
        SourcePacket packet;
        for (size_t k = 0; k < contents.packets.size(); ++k) {
            // T42 packets carry no field number here, so one is made from their position;
            // packetsPerField must not be zero. At 16 per field, packets 0 to 15 are field 0 and
            // packet 39 is field 2.
            packet.field = static_cast<int64_t>(k) / perField;
            packet.bytes = contents.packets[k];
            sink.Add(packet);
        }
        // Rounded up so that a partly filled last field counts: 40 packets at 16 per field give 55
        // / 16 = 3 fields.
        return (static_cast<int64_t>(contents.packets.size()) + perField - 1) / perField;
    }
    if (tape_) {
        TapeSourcePackets packets(sink, geometry_.fieldsPerFrame);
        const CaptureCounts counts = TapePackets(packets).capture;
        return static_cast<int64_t>(counts.fields + counts.framesDropped * geometry_.fieldsPerFrame);
    }
    SamplePackets packets(sink, geometry_.fieldsPerFrame);
    const CaptureCounts counts = Samples(packets);
    // The same shift the packets get: 100 fields with 3 frames of 2 fields dropped give 106, one
    // more than the highest field number, 105.
    return static_cast<int64_t>(counts.fields + counts.framesDropped * geometry_.fieldsPerFrame);
}

CaptureCounts PacketSource::Samples(SampleConsumer& consumer) {
    // A logic_error, because this is a mistake in the calling command and not in the user's input
    // or options.
    if (!decoding_) throw std::logic_error("the samples of a source that decodes no capture");
    return decoding_->Run(consumer, settings_.readsT42);
}

TapeCounts PacketSource::TapePackets(TapePacketConsumer& consumer) {
    if (!tape_) throw std::logic_error("the tape packets of a source that does not decode tape");
    return tape_->Run(consumer, settings_.readsT42);
}

TapeScanReport PacketSource::TapeScan() {
    TapeScanCollector collector;
    // The whole capture has to be decoded before the report is made, as it needs the final counts
    // as well as what the collector gathered.
    const TapeCounts counts = TapePackets(collector);
    return collector.Report(geometry_, counts);
}

ScanReport PacketSource::Scan() {
    // CaptureDecoding makes the same check, but a source can be scanned without one having been
    // built.
    if (const std::string problem = CodecSampleProblem(geometry_); !problem.empty()) throw InputError(problem);
    InputFile input(settings_.input);
    CaptureReader reader(input, geometry_);
    Progress progress(input.Size());
    const ScanReport report = ScanCapture(reader, geometry_, progress);
    // As in decoding, a lone tail is not an error: the scan reports zero fields and the warning
    // below tells of the tail.
    if (report.fields == 0 && report.tailBytes == 0)
        throw InputError(fmt::format("{} is empty: there is no field to scan", name_));
    WarnFieldTail(name_, report.tailBytes, geometry_.FieldBytes(), report.fields, "scanned");
    return report;
}

}  // namespace teleslice
