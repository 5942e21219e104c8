#include "tools/decoding/tape_decoding.h"

#include "slicer/teletext_sample.h"
#include "tape/tape_decoder.h"
#include "tools/decoding/capture_decoding.h"
#include "tools/decoding/progress.h"
#include "tools/errors.h"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace teleslice {

// Under one line in this many locked, the geometry is likely wrong: read
// with the range-a preset the real bt8x8 capture locks 8 of 162 lines, with
// its own 120 of 160; a service with teletext on 2 of a tbc field's 17
// teletext lines still locks more than this.
constexpr uint64_t kFewLockedShare = 10;

namespace {

// Groups of fields in flight at once, per worker: one being decoded, one
// waiting, so that no worker waits for the reader.
constexpr size_t kGroupsPerWorker = 2;

// A group of fields: their teletext lines, copied out of the capture, and
// what the decoder made of them.
struct FieldGroup {
    struct Field {
        uint64_t index;
        int64_t framesDropped;
        uint16_t fieldFlags;
    };
    std::vector<Field> fields;
    std::vector<uint8_t> lines;  // fields × teletext lines × line bytes
    std::vector<TapePacket> packets;
    uint64_t bytesCorrected = 0;
    uint64_t bytesDoubtful = 0;
    bool done = false;
};

// What every group needs to know of the capture's lines.
struct LineLayout {
    tape::LineFormat format;
    uint32_t firstLine;  // index in the field of the first teletext line
    uint32_t count;      // teletext lines a field
    uint16_t firstNumber;
    size_t lineBytes;
};

void DecodeGroup(FieldGroup& group, const LineLayout& layout) {
    tape::TapeDecoder decoder(layout.format);
    const uint8_t* line = group.lines.data();
    for (const FieldGroup::Field& field : group.fields) {
        for (uint32_t i = 0; i < layout.count; ++i, line += layout.lineBytes) {
            const tape::TapeLine& result = decoder.Decode(std::span(line, layout.lineBytes));
            if (!result.locked) continue;
            TapePacket& packet = group.packets.emplace_back();
            packet.fieldIndex = field.index;
            packet.framesDropped = field.framesDropped;
            packet.lineNumber = static_cast<uint16_t>(layout.firstNumber + i);
            packet.fieldFlags = field.fieldFlags;
            std::copy(result.bytes.begin(), result.bytes.end(), packet.bytes.begin());
            std::copy(result.reliability.begin(), result.reliability.end(), packet.marks.reliability.begin());
            std::copy(result.doubtful.begin(), result.doubtful.end(), packet.marks.doubtful.begin());
            packet.marks.lockStart = result.start;
            packet.marks.confidence = result.confidence;
            packet.corrected = result.corrected;
            packet.doubtful = result.doubtfulCount;
            group.bytesCorrected += result.corrected;
            group.bytesDoubtful += result.doubtfulCount;
        }
    }
}

// Decodes groups on worker threads (none with one worker: the caller's
// thread decodes each as it is submitted) and hands them back in order.
class GroupWorkers {
public:
    GroupWorkers(const LineLayout& layout, unsigned workers) : layout_(layout) {
        if (workers <= 1) return;
        for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { Work(); });
    }
    ~GroupWorkers() {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }
    GroupWorkers(const GroupWorkers&) = delete;
    GroupWorkers& operator=(const GroupWorkers&) = delete;

    size_t Capacity() const { return threads_.empty() ? 1 : threads_.size() * kGroupsPerWorker; }
    size_t InFlight() {
        std::lock_guard lock(mutex_);
        return groups_.size();
    }

    void Submit(FieldGroup&& group) {
        if (threads_.empty()) {
            DecodeGroup(group, layout_);
            group.done = true;
        }
        {
            std::lock_guard lock(mutex_);
            groups_.push_back(std::move(group));
            ++waiting_;
        }
        wake_.notify_one();
    }

    // The oldest group, once decoded; rethrows what its decoding threw.
    FieldGroup TakeOldest() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return error_ || groups_.front().done; });
        if (error_) std::rethrow_exception(error_);
        FieldGroup group = std::move(groups_.front());
        groups_.pop_front();
        return group;
    }

private:
    void Work() {
        std::unique_lock lock(mutex_);
        while (true) {
            wake_.wait(lock, [this] { return stopping_ || waiting_ > 0; });
            if (stopping_) return;
            // The first group not yet taken by a worker: groups are taken in order.
            FieldGroup& group = groups_[groups_.size() - waiting_];
            --waiting_;
            lock.unlock();
            std::exception_ptr error;
            try {
                DecodeGroup(group, layout_);
            } catch (...) {
                error = std::current_exception();
            }
            lock.lock();
            group.done = true;
            if (error && !error_) error_ = error;
            done_.notify_all();
        }
    }

    LineLayout layout_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    // Submitted, not yet taken back; the last waiting_ of them not yet
    // decoding. A deque keeps the others where they are as it grows.
    std::deque<FieldGroup> groups_;
    size_t waiting_ = 0;
    bool stopping_ = false;
    std::exception_ptr error_;
};

}  // namespace

tape::LineFormat TapeLineFormat(const CaptureGeometry& geometry) {
    tape::LineFormat format;
    format.samplingRate = geometry.samplingRate;
    format.samplesPerLine = geometry.samplesPerLine;
    format.format = geometry.sampleBits == 16 ? tape::SampleFormat::kU16LE : tape::SampleFormat::kU8;
    if (const auto problem = tape::CheckFormat(format))
        throw InputError(fmt::format("the tape decoder cannot read these lines: {}", *problem));
    return format;
}

TapeDecoding::TapeDecoding(const std::string& input, const CaptureGeometry& geometry, unsigned workers,
                           unsigned fieldsPerDecoder)
    : geometry_(geometry), workers_(std::max(1u, workers)), fieldsPerDecoder_(std::max(1u, fieldsPerDecoder)) {
    TapeLineFormat(geometry);
    input_ = std::make_unique<InputFile>(input);
}

TapeDecoding::~TapeDecoding() = default;

TapeCounts TapeDecoding::Run(TapePacketConsumer& consumer, bool commandReadsT42) {
    const CaptureGeometry& g = geometry_;
    const LineLayout layout{
        .format = TapeLineFormat(g),
        .firstLine = g.TeletextFirstLine() - g.startLine,
        .count = g.TeletextLastLine() - g.TeletextFirstLine() + 1,
        .firstNumber = static_cast<uint16_t>(g.TeletextFirstLine()),
        .lineBytes = g.LineBytes(),
    };
    TapeCounts counts;
    counts.linesPerField = layout.count;
    GroupWorkers workers(layout, workers_);
    const auto passOn = [&](FieldGroup group) {
        for (const TapePacket& packet : group.packets) consumer.Consume(packet);
        counts.linesLocked += group.packets.size();
        counts.bytesCorrected += group.bytesCorrected;
        counts.bytesDoubtful += group.bytesDoubtful;
    };

    CaptureReader reader(*input_, g, true);
    Progress progress(input_->Size());
    FieldGroup group;
    const auto submit = [&] {
        if (workers.InFlight() >= workers.Capacity()) passOn(workers.TakeOldest());
        workers.Submit(std::move(group));
        group = FieldGroup{};
    };
    CaptureCounts& capture = counts.capture;
    while (const auto field = reader.Next()) {
        group.fields.push_back({field->index, field->framesDropped,
                                static_cast<uint16_t>(field->fieldFlags & kRecordFieldFlagsMask)});
        for (uint32_t i = 0; i < layout.count; ++i) {
            const uint8_t* line = field->data + size_t{layout.firstLine + i} * field->lineStride;
            group.lines.insert(group.lines.end(), line, line + layout.lineBytes);
        }
        if (group.fields.size() == fieldsPerDecoder_) submit();
        ++capture.fields;
        progress.Update(capture.fields, reader.BytesRead());
    }
    if (!group.fields.empty()) submit();
    while (workers.InFlight() > 0) passOn(workers.TakeOldest());
    progress.Done();

    counts.lines = capture.fields * layout.count;
    capture.tailBytes = reader.TailBytes();
    capture.fieldBytes = g.FieldBytes();
    capture.frameCounter = g.frameCounter;
    capture.framesDropped = reader.FramesDropped();
    capture.counterJumps = reader.CounterJumps();
    if (capture.fields == 0 && capture.tailBytes == 0)
        throw InputError(fmt::format("{} is empty: there is no field to decode", input_->Name()));
    WarnDecodedTail(input_->Name(), capture, commandReadsT42);
    if (counts.linesLocked == 0 && capture.fields > 0)
        Warn(fmt::format("the tape decoder locked to no line of {}'s {} field{}: check the capture geometry "
                         "(--preset, --rate, --samples-per-line, --sample-bits)",
                         input_->Name(), capture.fields, capture.fields == 1 ? "" : "s"));
    // Read with another card's geometry, a tape still gives a line now and
    // then; one that holds teletext at all gives far more (the real VHS
    // capture 120 of its 160 lines, a quarter of them lines without signal).
    else if (counts.linesLocked * kFewLockedShare < counts.lines && capture.fields > 0)
        Warn(fmt::format("the tape decoder locked to only {} of the {} lines of {}: if it holds teletext on more "
                         "of them, check the capture geometry (--preset, --rate, --samples-per-line, --sample-bits)",
                         counts.linesLocked, counts.lines, input_->Name()));
    return counts;
}

}  // namespace teleslice
