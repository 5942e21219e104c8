// Model-based sequence test, the runner: the model of what the driver keeps
// (tests/robustness/driver_model.h) predicts the outcome of every request of
// a long random sequence sent through the stand-in, and the driver's records
// are compared with the model's after every step.
//
// The sequence is drawn from a seeded generator of our own, so a seed gives
// the same sequence everywhere; a failure names the seed, the step and the
// steps before it. TELESLICE_MODEL_SEED runs one seed only (to reproduce a
// failure), TELESLICE_MODEL_STEPS changes the steps per seed.
#include "adapter/descriptors.h"
#include "host/property_routing.h"
#include "slicer/line_slicer.h"
#include "slicer/teletext_sample.h"
#include "streams/device_extension.h"
#include "synth/vbi_synth.h"
#include "tests/robustness/driver_model.h"
#include "tests/support/bytes.h"
#include "tests/support/driver_fixture.h"
#include "tests/support/driver_under_test.h"
#include "tests/support/random.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using host::BytesOf;
using host::CommandName;
using host::DataRequest;
using host::HostRequest;
using host::StreamClassHost;

namespace {

constexpr uint64_t kSeeds[] = {1, 2, 3, 4};
constexpr uint64_t kStepsPerSeed = 25000;  // 10^5 steps over the four seeds
constexpr size_t kHistory = 24;            // steps shown before a failure

using model::Accepts;
using model::DriverModel;
using model::Frames;
using model::HeaderOf;
using model::HeadersMatch;
using model::ModelFrame;
using model::StreamModel;

// ---------------------------------------------------------------------------
// One seeded run.

// How often the run reached the outcomes that matter, so that a run that
// never got there cannot pass unnoticed.
struct Coverage {
    // Counts frames the input stream took while not stopped; a frame answered in the stopped state
    // is left out.
    uint64_t frames = 0;
    uint64_t framesSliced = 0;      // the slicer ran on a held read
    uint64_t reprobes = 0;          // lines probed again after their full rest
    uint64_t readsBySlicing = 0;
    uint64_t readsByPassThrough = 0;
    uint64_t releasedByStop = 0;
    uint64_t releasedByClose = 0;
    uint64_t cancelledHeld = 0;
    // Cancels aimed at a request that no stream of the model holds, most often one already
    // completed.
    uint64_t cancelsIgnored = 0;
    uint64_t propertiesDelivered = 0;
    uint64_t propertiesRoutedAway = 0;
    uint64_t refusedOpens = 0;
};

// Drives one seeded run and stops at its first disagreement. Each action notes itself in the
// history, sends a request through host_, checks the outcome against what model_ predicts, and
// then brings model_ up to date, so the next prediction starts from the right state.
// StreamModel::held points at a request that host_ owns; the pointer must be cleared once that
// request completes, because Discard lets the host drop completed requests.
class ModelRun {
public:
    explicit ModelRun(uint64_t seed) : seed_(seed), random_(seed) {
        host_.SetErrorSink([this](const std::string& message) { Fail("stand-in at teardown: " + message); });
    }
    // The destructor body runs before the members are destroyed, so the driver is released while
    // host_ still exists.
    ~ModelRun() { ReleaseTestDriver(); }

    const Coverage& Reached() const { return coverage_; }

    // Returns true only if set-up, all steps and the final stop agree with the model. During
    // set-up step_ is still 0, so a failure reported as step 0 happened before the sequence began.
    bool Run(uint64_t steps) {
        // As at load: the driver's static data is zero.
        std::fill(DriverLineSchedule().begin(), DriverLineSchedule().end(), 0);
        std::fill(DriverDifferenceBuffer().begin(), DriverDifferenceBuffer().end(), 0);
        // Fail returns false in every case, so it both reports and supplies the result of Run.
        if (!RegisterDriver(host_)) return Fail("registration");
        Initialize(0);
        Expect(host_.GetStreamInfo(), STATUS_SUCCESS, "stream information");
        // The two formats come from the driver's own answers and are the base for the formats that
        // SomeFormat hands out later.
        inputFormat_ = host_.IntersectFormat(kInputStream, BytesOf(VbiRangeA));
        outputFormat_ = host_.IntersectFormat(kOutputStream, BytesOf(TeletextRange));
        if (inputFormat_.size() != 112 || outputFormat_.size() != 112) return Fail("intersection formats");
        // Compares once before the first step, so a wrong starting record is not blamed on step 1.
        CompareRecords();
        for (step_ = 1; step_ <= steps && !failed_; ++step_) {
            Step();
            if (!failed_) CompareRecords();
            // Requests pile up in host_ and recent_, so every 512 steps the completed ones are
            // dropped. This happens between steps, when no action still holds a reference to a
            // request.
            if (step_ % 512 == 0) Discard();
        }
        // After a failure the model no longer describes the driver, so the orderly stop below is
        // skipped.
        if (failed_) return false;
        // Leave nothing held, as the platform would before unloading.
        for (ULONG n : {kInputStream, kOutputStream})
            if (model_.streams[n].open) SetState(n, KSSTATE_STOP);
        // The loop leaves step_ one past the last step: with 25000 steps, failures found from here
        // on are reported as step 25001.
        for (std::string& error : host_.Finish()) Fail("at the end: " + error);
        return !failed_;
    }

private:
    // --- Reporting

    bool Fail(const std::string& what) {
        // Only the first failure is reported, since later ones would mostly follow from it.
        if (failed_) return false;
        failed_ = true;
        std::ostringstream out;
        out << "seed " << seed_ << ", step " << step_ << ": " << what << "\nlast steps:";
        for (const std::string& line : history_) out << "\n  " << line;
        out << "\nreproduce with TELESLICE_MODEL_SEED=" << seed_;
        // ADD_FAILURE records the failure without leaving the function, so ending the run depends
        // on callers and the loop in Run looking at failed_.
        ADD_FAILURE() << out.str();
        return false;
    }
    void Note(std::string what) {
        // Actions call this before they check any outcome, so the last line of the history is the
        // step that failed.
        history_.push_back(std::to_string(step_) + ": " + std::move(what));
        if (history_.size() > kHistory) history_.pop_front();
    }

    // Checks in the order in which the answers make sense: a status means nothing before
    // completion, and a second completion is reported ahead of a wrong status. At most one failure
    // comes from each call.
    void Expect(const HostRequest& request, NTSTATUS status, const char* what) {
        if (!request.Completed()) {
            Fail(std::string(what) + ": not completed");
        } else if (request.completions != 1) {
            Fail(std::string(what) + ": completed more than once");
        } else if (request.Status() != status) {
            std::ostringstream out;
            // The cast to an unsigned type makes the hexadecimal output show the familiar form,
            // such as 0xc000000d for STATUS_INVALID_PARAMETER.
            out << what << ": status 0x" << std::hex << static_cast<uint32_t>(request.Status()) << ", model 0x"
                << static_cast<uint32_t>(status);
            Fail(out.str());
        }
    }

    // The opposite of Expect: the request must still be pending when the call that sent or touched
    // it has returned.
    void ExpectHeld(const HostRequest& request, const char* what) {
        if (request.Completed()) Fail(std::string(what) + ": completed, the model holds it");
    }

    // --- Requests, and what the model predicts of them

    void Initialize(ULONG accessRanges) {
        const HostRequest& request = host_.InitializeDevice({.numberOfAccessRanges = accessRanges});
        // The schedule is reset ahead of the check on the access ranges, so the model expects a
        // refused initialisation to reset it as well.
        model_.ResetSchedule();
        if (accessRanges != 0) {
            Expect(request, STATUS_NO_SUCH_DEVICE, "initialise with an access range");
            return;
        }
        // Reached only without access ranges; a refused initialisation leaves the rest of the
        // model as it was.
        model_.Initialized();
        Expect(request, STATUS_SUCCESS, "initialise");
    }

    // Draws a format for an open or a proposal: 86 in 100 are the stream's own, 3 have wildcard
    // GUIDs, 3 belong to the other stream and 8 are an altered input format. It does not say which
    // are acceptable; callers ask Accepts for that.
    std::vector<uint8_t> SomeFormat(ULONG n) {
        const uint32_t choice = random_.Below(100);
        if (choice < 86) return n == kInputStream ? inputFormat_ : outputFormat_;
        if (choice < 89) {  // wildcard GUIDs: frames then pass through
            if (n == kOutputStream) {
                KSDATAFORMAT wildcard{};
                wildcard.FormatSize = sizeof(KSDATAFORMAT);
                return BytesOf(wildcard);
            }
            std::vector<uint8_t> format = inputFormat_;
            // MajorFormat, SubFormat and Specifier lie next to each other in KSDATAFORMAT, so one
            // fill of three GUIDs clears them all and leaves the info header behind them intact.
            std::memset(format.data() + offsetof(KSDATAFORMAT, MajorFormat), 0, 3 * sizeof(GUID));
            return format;
        }
        if (choice < 92) return n == kInputStream ? outputFormat_ : inputFormat_;
        // Altered formats start from the input format for either stream, so the output stream gets
        // them too. Exactly one thing is changed in each.
        std::vector<uint8_t> format = inputFormat_;
        KS_VBIINFOHEADER info;
        std::memcpy(&info, format.data() + sizeof(KSDATAFORMAT), sizeof(info));
        switch (random_.Below(4)) {
        case 0: info.EndLine = 23; break;
        case 1: info.SamplesPerLine = 2271; break;
        case 2: info.VideoStandard = KS_AnalogVideo_NTSC_M; break;
        default: {  // announced shorter than its info header
            // Gives 64 to 107. The format still covers the 64 bytes of KSDATAFORMAT but ends
            // before the info header does.
            const ULONG size = 64 + random_.Below(44);
            // FormatSize is the first field of KSDATAFORMAT. Only the announced size shrinks; the
            // vector keeps its full length.
            std::memcpy(format.data(), &size, sizeof(size));
            break;
        }
        }
        std::memcpy(format.data() + sizeof(KSDATAFORMAT), &info, sizeof(info));
        return format;
    }

    void Open(ULONG n) {
        const std::vector<uint8_t> format = SomeFormat(n);
        // Has to be worked out before the request is sent and the model updated: an open is
        // refused either because the stream is already open or because the format does not suit
        // it.
        const bool accepted = !model_.streams[n].open && Accepts(format, n);
        Note("open stream " + std::to_string(n) + (accepted ? "" : " (refused)"));
        HostRequest& request = host_.OpenStream(n, format);
        Remember(request);
        // A refused open resets the schedule too, so this comes before the early return.
        model_.ResetSchedule();
        if (!accepted) {
            ++coverage_.refusedOpens;
            Expect(request, STATUS_INVALID_PARAMETER, "refused open");
            return;
        }
        Expect(request, STATUS_SUCCESS, "open");
        // The model takes over the format only after a successful open; Write later compares the
        // formats of both streams to choose between passing through and slicing.
        model_.Opened(n, format);
    }

    // Checks that stopping or closing a stream gave back the request it held, cancelled and with
    // no data, and then forgets it. Does nothing if the stream held none.
    void ReleaseHeld(ULONG n, const char* what) {
        StreamModel& stream = model_.streams[n];
        if (stream.held == nullptr) return;
        Expect(*stream.held, STATUS_CANCELLED, what);
        // The wording passed in decides the counter: text containing "close" counts as a close and
        // any other text as a stop. Rewording a caller's message can therefore move counts.
        ++(std::strstr(what, "close") != nullptr ? coverage_.releasedByClose : coverage_.releasedByStop);
        if (stream.held->Header()->DataUsed != 0) Fail(std::string(what) + ": DataUsed is not 0");
        stream.held = nullptr;
    }

    void Close(ULONG n) {
        Note("close stream " + std::to_string(n));
        Remember(host_.CloseStream(n));
        model_.ResetSchedule();
        // By the time the close returns, the held request must have been completed as cancelled.
        // This runs on the model's old record, before the stream is marked closed.
        ReleaseHeld(n, "request held at the close");
        model_.streams[n].open = false;
    }

    // The model expects success for whatever value is sent and stores it unchanged. After state 7,
    // for instance, GetState expects to read 7 back. Only KSSTATE_STOP gives up the held request.
    void SetState(ULONG n, ULONG state) {
        Note("stream " + std::to_string(n) + " to state " + std::to_string(state));
        HostRequest& request = host_.SetState(n, static_cast<KSSTATE>(state));
        Remember(request);
        Expect(request, STATUS_SUCCESS, "set state");
        if (state == KSSTATE_STOP) ReleaseHeld(n, "request held at the stop");
        model_.streams[n].state = state;
    }

    void GetState(ULONG n) {
        Note("get state of stream " + std::to_string(n));
        HostRequest& request = host_.GetState(n);
        Remember(request);
        const ULONG state = model_.streams[n].state;
        // The paused state is answered with STATUS_NO_DATA_DETECTED instead of success, yet the
        // state and its size of 4 bytes are still checked below.
        Expect(request, state == KSSTATE_PAUSE ? STATUS_NO_DATA_DETECTED : STATUS_SUCCESS, "get state");
        if (static_cast<ULONG>(request.srb.CommandData.StreamState) != state || request.srb.ActualBytesTransferred != 4)
            Fail("get state: the state or size reported differs from the model");
    }

    // Sends a format without opening anything, so the model is left untouched. Unlike Open, the
    // stream being open is no reason for refusal here.
    void Propose(ULONG n) {
        const std::vector<uint8_t> format = SomeFormat(n);
        Note("propose a format to stream " + std::to_string(n));
        HostRequest& request = host_.ProposeFormat(n, format);
        Remember(request);
        Expect(request, Accepts(format, n) ? STATUS_SUCCESS : STATUS_NO_MATCH, "proposal");
    }

    void MasterClock(ULONG n) {
        // A made-up handle from 1 to 1000. It is never null, so a record that was not written
        // cannot pass for one that was.
        const HANDLE clock = reinterpret_cast<HANDLE>(uintptr_t{random_.Below(1000) + 1});
        Note("master clock for stream " + std::to_string(n));
        Remember(host_.IndicateMasterClock(n, clock));
        // Remember has just appended the request, so the last entry of recent_ is the one sent
        // here.
        Expect(*recent_.back(), STATUS_SUCCESS, "master clock");
        model_.streams[n].masterClock = clock;
    }

    // These commands must be answered as not implemented. The model does not change, so
    // CompareRecords also shows if one of them altered a record.
    void OtherControl(ULONG n) {
        const SRB_COMMAND command = random_.Pick({SRB_OPEN_MASTER_CLOCK, SRB_UNKNOWN_STREAM_COMMAND, SRB_SET_STREAM_RATE,
                                                  SRB_BEGIN_FLUSH, SRB_CLOSE_MASTER_CLOCK});
        Note(std::string("stream ") + std::to_string(n) + " " + CommandName(command));
        Remember(host_.SendControlRequest(n, command));
        Expect(*recent_.back(), STATUS_NOT_IMPLEMENTED, "unsupported control command");
    }

    // --- Data

    // A read (or a write, which the output stream holds the same way) for
    // the output stream.
    void Read() {
        // A buffer too short for the sample header waits until it is
        // cancelled or its stream stops: only stormy phases send one.
        static constexpr ULONG kSizes[] = {872, 872, 872, 872, 872, 872, 2000, 500, 0, 39};
        // With ten entries, a calm phase draws index 0 to 8 and so cannot reach the last one. The
        // 39 has to stay at the end when sizes are added.
        const ULONG size = kSizes[random_.Below(std::size(kSizes) - (calm_ ? 1 : 0))];
        // A random fill makes bytes that the driver should leave alone recognisable when the
        // buffer is compared with heldImage.
        const uint8_t fill = static_cast<uint8_t>(random_.Below(256));
        StreamModel& out = model_.streams[kOutputStream];
        DataRequest request;
        request.command = random_.Percent(80) ? SRB_READ_DATA : SRB_WRITE_DATA;
        request.buffer.assign(size, fill);
        request.header.FrameExtent = size;
        Note("read " + std::to_string(size) + " bytes");
        HostRequest& sent = host_.SendData(kOutputStream, std::move(request));
        Remember(sent);
        // The stopped state is tested before the size, so even a read without a buffer is expected
        // to succeed while the stream is stopped.
        if (out.state == KSSTATE_STOP) return Expect(sent, STATUS_SUCCESS, "read while stopped");
        if (size == 0) return Expect(sent, STATUS_INVALID_PARAMETER, "read without a buffer");
        ExpectHeld(sent, "read");
        // The model has room for one held request per stream. Step calls Read only when the output
        // stream holds none, otherwise the earlier pointer would be lost.
        out.held = &sent;
        // A copy of the buffer as it was sent. PassThrough and Slice bring this copy to the
        // expected result and compare the real buffer with it.
        out.heldImage = sent.buffer;
    }

    // Sends a frame to the input stream and predicts what becomes of it
    // and of the held read.
    void Write() {
        const ModelFrame& frame = Frames()[random_.Below(static_cast<uint32_t>(Frames().size()))];
        KS_VBI_FRAME_INFO info = frame.info;
        static constexpr DWORD kFlags[] = {KS_VBI_FLAG_FIELD1, KS_VBI_FLAG_FIELD2, 0x13, 0x22, 0x11, 0x1B, 0x0C};
        info.dwFrameFlags = random_.Pick(kFlags);
        info.TvTunerChangeInfo.dwChannel = random_.Below(100);
        info.TvTunerChangeInfo.dwCountryCode = random_.Below(100);
        // Ties the frame to its step, so data left over from an earlier frame shows up as a
        // difference.
        info.PictureNumber = static_cast<LONGLONG>(step_);
        info.DropCount = random_.Below(3);
        DataRequest request;
        request.command = random_.Percent(90) ? SRB_WRITE_DATA : SRB_READ_DATA;
        request.frameInfo = info;
        request.buffer = frame.samples;
        request.header.FrameExtent = static_cast<ULONG>(frame.samples.size());
        request.header.DataUsed = frame.dataUsed;
        // The time also follows the step: step 3 gives 600000. Slice checks that the completed
        // read carries the time of this very frame.
        request.header.PresentationTime = {static_cast<LONGLONG>(step_) * 200000, 1, 1};
        request.header.Duration = 200000;
        request.header.OptionsFlags = random_.Below(4);
        // The header is copied because the request is moved into the host on sending, while the
        // predictions below still need the values that were sent.
        const KSSTREAM_HEADER inHeader = request.header;
        Note(std::string("frame: ") + frame.name);
        HostRequest& sent = host_.SendData(kInputStream, std::move(request));
        Remember(sent);

        StreamModel& in = model_.streams[kInputStream];
        // A stopped stream answers at once; the frame then touches neither the filter sets nor the
        // held read.
        if (in.state == KSSTATE_STOP) return Expect(sent, STATUS_SUCCESS, "frame while stopped");
        ++coverage_.frames;
        // Cleared for every frame that gets this far, even with no read waiting, and before
        // ExchangeFilterSets, which must start from the cleared requests.
        in.sets.RequestedScanlines = {};
        in.sets.RequestedSubstreams = {};
        StreamModel& out = model_.streams[kOutputStream];
        if (out.open && out.held != nullptr) {
            // With a read waiting there are three ways on: matching headers pass the frame
            // through, otherwise a video standard within the mask has it sliced, and with neither
            // the model keeps the read held.
            model_.ExchangeFilterSets();
            if (HeadersMatch(in.format, out.format)) {
                PassThrough(frame, inHeader);
            } else if ((info.VBIInfoHeader.VideoStandard & VideoStandardMask) != 0) {
                Slice(frame, info, inHeader);
            }
        }
        // The frame itself succeeds whatever became of the read.
        Expect(sent, STATUS_SUCCESS, "frame");
    }

    // Predicts a read completed with a plain copy of the frame. The caller has checked that a read
    // is held.
    void PassThrough(const ModelFrame& frame, const KSSTREAM_HEADER& in) {
        StreamModel& out = model_.streams[kOutputStream];
        HostRequest& read = *out.held;
        // The smallest of the three bounds the copy. FrameExtent was set from the size of the
        // samples, so the count exceeds neither the source nor the read's buffer. A 500-byte read
        // given a longer frame gets 500 bytes; in a longer read the bytes past the count must keep
        // their fill.
        const ULONG count = std::min({in.DataUsed, in.FrameExtent, static_cast<ULONG>(read.buffer.size())});
        std::copy(frame.samples.begin(), frame.samples.begin() + count, out.heldImage.begin());
        Expect(read, STATUS_SUCCESS, "read completed by a frame passed through");
        ++coverage_.readsByPassThrough;
        if (read.Header()->DataUsed != count) Fail("pass-through: DataUsed differs from the model");
        if (read.buffer != out.heldImage) Fail("pass-through: the read's buffer differs from the model");
        out.held = nullptr;
    }

    // Predicts a frame that is decoded into the held read. The read stays held if the model does
    // not slice the frame or finds no records in it, and is completed otherwise.
    void Slice(const ModelFrame& frame, const KS_VBI_FRAME_INFO& info, const KSSTREAM_HEADER& in) {
        StreamModel& out = model_.streams[kOutputStream];
        HostRequest& read = *out.held;
        const ULONG outLength = static_cast<ULONG>(read.buffer.size());
        std::vector<uint8_t>& image = out.heldImage;
        const std::optional<DriverModel::Sliced> sliced = model_.Slice(frame, info, in, image);
        if (!sliced) return ExpectHeld(read, "read");
        ++coverage_.framesSliced;
        // Counted before the records are looked at, since a frame without teletext can still have
        // probed rested lines again.
        coverage_.reprobes += sliced->reprobes;
        if (sliced->records == 0) return ExpectHeld(read, "read after a frame without teletext");

        Expect(read, STATUS_SUCCESS, "read completed by a sliced frame");
        ++coverage_.readsBySlicing;
        if (read.buffer != image) Fail("sliced sample differs from the model");
        const KSSTREAM_HEADER& header = *read.Header();
        // DataUsed is cut to the buffer, so a read shorter than the teletext sample reports its
        // own length. FrameExtent remains that of the read, while time, duration and option flags
        // come from the frame.
        if (header.DataUsed != std::min<ULONG>(outLength, kTeletextSampleSize) || header.FrameExtent != outLength ||
            header.PresentationTime.Time != in.PresentationTime.Time || header.Duration != in.Duration ||
            header.OptionsFlags != in.OptionsFlags)
            Fail("the completed read's stream header differs from the model: DataUsed " + std::to_string(header.DataUsed) +
                 ", FrameExtent " + std::to_string(header.FrameExtent) + " (input's " + std::to_string(in.FrameExtent) +
                 "), OptionsFlags " + std::to_string(header.OptionsFlags) + " (input's " + std::to_string(in.OptionsFlags) + ")");
        // The held pointer is dropped only on this path; the earlier returns leave the read
        // waiting for the next frame.
        out.held = nullptr;
    }

    // Data requests the streams must turn away, or answer at once.
    void OddData(ULONG n) {
        DataRequest request;
        // Kind 0 is a wrong command, kind 1 a missing data pointer and kind 2 a write without
        // frame information. The same three go to either stream, which may answer them
        // differently.
        const uint32_t kind = random_.Below(3);
        if (kind == 0) {
            request.command = static_cast<SRB_COMMAND>(2 + random_.Below(8));  // not a data command
            request.buffer.assign(872, 0);
            request.header.FrameExtent = 872;
        } else if (kind == 1) {
            request.command = SRB_READ_DATA;  // a buffer but no data pointer
            request.buffer.assign(872, 0);
            request.header.FrameExtent = 872;
            request.withoutData = true;
        } else {
            request.command = SRB_WRITE_DATA;  // no frame information behind the header
            request.buffer.assign(872, 0);
            request.header.FrameExtent = 872;
        }
        Note("odd data request " + std::to_string(kind) + " on stream " + std::to_string(n));
        HostRequest& sent = host_.SendData(n, std::move(request));
        Remember(sent);
        const StreamModel& stream = model_.streams[n];
        // The command is judged before the state, so this answer is expected even from a stopped
        // stream.
        if (kind == 0) return Expect(sent, STATUS_NOT_IMPLEMENTED, "not a data command");
        if (stream.state == KSSTATE_STOP) return Expect(sent, STATUS_SUCCESS, "odd request while stopped");
        // A missing data pointer is refused by both streams, but missing frame information only by
        // the input stream, which needs it.
        if (kind == 1 || n == kInputStream) return Expect(sent, STATUS_INVALID_PARAMETER, "request without a usable buffer");
        // A write on the output stream is held like a read.
        ExpectHeld(sent, "write on the output stream");
        model_.streams[n].held = &sent;
        model_.streams[n].heldImage = sent.buffer;
    }

    // Cancels either the read held by the output stream or a random remembered request, which may
    // be long completed. If there is no such request, the step does nothing.
    void Cancel(bool heldOne) {
        HostRequest* target = nullptr;
        if (heldOne) {
            target = model_.streams[kOutputStream].held;
        } else if (!recent_.empty()) {
            target = recent_[random_.Below(static_cast<uint32_t>(recent_.size()))];
        }
        if (target == nullptr) return;
        Note("cancel request #" + std::to_string(target->id));
        // Decided before the cancel is sent, because the outcome depends on whether a stream held
        // the request at that moment.
        const bool held = target == model_.streams[kOutputStream].held || target == model_.streams[kInputStream].held;
        const ULONG before = target->completions;
        host_.Cancel(*target);
        if (!held) {
            ++coverage_.cancelsIgnored;
            // A request completed earlier has a count of 1 and must still have 1 afterwards; a
            // second completion would raise it to 2.
            if (target->completions != before) Fail("a cancel completed a request no stream holds");
            return;
        }
        ++coverage_.cancelledHeld;
        Expect(*target, STATUS_CANCELLED, "cancelled request");
        // Forgets the request in whichever stream held it, so that stream can take a new one.
        for (StreamModel& stream : model_.streams)
            if (stream.held == target) stream.held = nullptr;
    }

    // The target may be completed or still held. Either way a time-out may only clear the counter;
    // it must not complete the request, so the model stays as it is.
    void TimeOut() {
        if (recent_.empty()) return;
        HostRequest& target = *recent_[random_.Below(static_cast<uint32_t>(recent_.size()))];
        Note("time-out of request #" + std::to_string(target.id));
        const ULONG before = target.completions;
        host_.TimeOut(target);
        if (target.completions != before || target.srb.TimeoutCounter != 0) Fail("a time-out did more than clear the counter");
    }

    // --- Properties

    void Property(bool device, ULONG n) {
        // Filtering is listed twice to be drawn in two cases of five. The last entry is a format
        // GUID, not a property set, and tries a set that is unknown.
        static constexpr GUID kSets[] = {KSPROPSETID_VBICodecFiltering, KSPROPSETID_VBICodecFiltering,
                                         KSPROPSETID_Connection, KSPROPSETID_Stream, KSDATAFORMAT_TYPE_VBI};
        static constexpr ULONG kDataSizes[] = {152, 536, 24, 4, 100, 128, 600, 0};
        static constexpr ULONG kPropertySizes[] = {24, 24, 128, 512, 8};
        KSPROPERTY property{};
        bool get = random_.Percent(60);
        ULONG dataSize = random_.Pick(kDataSizes);
        ULONG propertySize = random_.Pick(kPropertySizes);
        property.Set = random_.Pick(kSets);
        property.Id = random_.Below(6);
        // The other 30 in 100 keep the unrelated draws above, so identifiers, sizes and sets are
        // also combined in ways that do not fit together.
        if (random_.Percent(70)) {
            // As a client that read the tables asks: a filtering array with
            // the buffer it needs, or the framing, or the stream allocator.
            const uint32_t kind = device ? 0 : random_.Below(6);
            if (kind < 4) {
                property.Set = KSPROPSETID_VBICodecFiltering;
                property.Id = 1 + random_.Below(4);
                // Identifiers 2 and 4 are only read here, so a drawn set is turned into a get.
                get = get || property.Id == 2 || property.Id == 4;
                const ULONG array = property.Id <= 2 ? 128 : 512;
                // A full buffer is 24 bytes of property plus the array: 24 + 128 = 152 for
                // identifiers 1 and 2, and 24 + 512 = 536 for 3 and 4. One in five is cut short by
                // up to one byte less than the array, which leaves at least 25 bytes.
                dataSize = 24 + array - (random_.Percent(20) ? random_.Below(array) : 0);
                propertySize = device ? array : 24;
            } else if (kind == 4) {
                property.Set = KSPROPSETID_Connection;
                property.Id = 3;
                get = true;
                dataSize = 24 + random_.Below(8);
                propertySize = 24;
            } else {
                property.Set = KSPROPSETID_Stream;
                property.Id = 0;
                get = false;
                dataSize = 4 + random_.Below(8);
                propertySize = 24;
            }
        }
        property.Flags = get ? KSPROPERTY_TYPE_GET : KSPROPERTY_TYPE_SET;
        std::vector<uint8_t> data(dataSize);
        // Random contents show which bytes a get wrote and give a set varied values to store.
        for (uint8_t& byte : data) byte = static_cast<uint8_t>(random_.Next());

        // What the platform's routing lets through, by the tables announced.
        STREAM_PROPERTY_DESCRIPTOR descriptor{};
        descriptor.Property = &property;
        descriptor.PropertyInputSize = propertySize;
        descriptor.PropertyOutputSize = static_cast<ULONG>(data.size());
        // The output stream is given no table, so its requests are routed against an empty list of
        // sets.
        const KSPROPERTY_SET* sets = device ? DevicePropertySets : (n == kInputStream ? InputStreamPropertySets : nullptr);
        const ULONG setCount = device ? std::size(DevicePropertySets) : (n == kInputStream ? std::size(InputStreamPropertySets) : 0);
        // The routing is worked out here from the same tables, independently of the request, and
        // then compared with whether the request reached the driver.
        const bool delivered = host::RouteProperty(sets, setCount, descriptor, get).Deliver;

        // Copied before the data is moved into the request; the model turns this copy into the
        // expected buffer.
        std::vector<uint8_t> expected = data;
        Note(std::string(device ? "device" : "stream ") + (device ? "" : std::to_string(n)) + (get ? " get" : " set") +
             " property id " + std::to_string(property.Id) + ", " + std::to_string(data.size()) + " bytes" +
             (delivered ? "" : " (routed away)"));
        const SRB_COMMAND command = device ? (get ? SRB_GET_DEVICE_PROPERTY : SRB_SET_DEVICE_PROPERTY)
                                           : (get ? SRB_GET_STREAM_PROPERTY : SRB_SET_STREAM_PROPERTY);
        HostRequest& request = device ? host_.DeviceProperty(command, property, std::move(data), propertySize)
                                      : host_.StreamProperty(n, command, property, std::move(data), propertySize);
        Remember(request);
        if (!delivered) {
            ++coverage_.propertiesRoutedAway;
            // A request that was routed away must not reach the driver, and the return below keeps
            // it from the model too.
            if (request.delivered) Fail("a property the routing refuses reached the driver");
            return;
        }
        ++coverage_.propertiesDelivered;

        // An empty result means the model makes no claim about the bytes transferred, so that
        // check is skipped. The buffer is compared in every case.
        const std::optional<ULONG> transferred = model_.Property(device, n, property, get, expected);
        Expect(request, STATUS_SUCCESS, "property");
        if (request.buffer != expected) Fail("the property's data buffer differs from the model");
        if (transferred && request.srb.ActualBytesTransferred != *transferred)
            Fail("the property's bytes transferred differ from the model");
    }

    // --- Device requests

    void Intersect() {
        std::vector<uint8_t> range;
        switch (random_.Below(5)) {
        case 0: range = BytesOf(VbiRangeA); break;
        case 1: range = BytesOf(TeletextRange); break;
        case 2: {
            // Starts from a complete VBI range and clears only the major format, so the remaining
            // fields still have to be matched.
            KS_DATARANGE_VIDEO_VBI wildcard = VbiRangeB;
            wildcard.DataRange.MajorFormat = GUID_NULL;
            range = BytesOf(wildcard);
            break;
        }
        case 3: {
            KS_DATARANGE_VIDEO_VBI odd = VbiRangeA;
            // The announced size no longer agrees with the structure, although all of its bytes
            // are sent.
            odd.DataRange.FormatSize = 255;
            range = BytesOf(odd);
            break;
        }
        default: {
            // A bare header whose GUIDs are all zero, with nothing behind it.
            KSDATAFORMAT wildcard{};
            wildcard.FormatSize = sizeof(KSDATAFORMAT);
            range = BytesOf(wildcard);
            break;
        }
        }
        static constexpr ULONG kBufferSizes[] = {4, 112, 200, 100, 0};
        const ULONG bufferSize = random_.Pick(kBufferSizes);
        // Step draws stream numbers 0 and 1 only; the 2 here asks about a stream beyond those.
        const ULONG n = random_.Below(3);
        Note("intersect stream " + std::to_string(n) + ", buffer " + std::to_string(bufferSize));
        HostRequest& request = host_.Intersect(n, range, bufferSize);
        Remember(request);

        // The prediction depends on the arguments alone, not on which streams are open, so no
        // state of model_ is used or changed.
        const model::Intersection expected = model::Intersect(n, range, bufferSize);
        Expect(request, expected.status, "intersection");
        if (request.srb.ActualBytesTransferred != expected.transferred || request.buffer != expected.buffer)
            Fail("the intersection's result differs from the model");
    }

    // None of these requests changes the model. Should the driver alter a record on one of them,
    // the comparison after the step reports it.
    void DeviceCommand() {
        switch (random_.Below(5)) {
        case 0:
            return Intersect();
        case 1:
            Note("stream information");
            Remember(host_.GetStreamInfo());
            return Expect(*recent_.back(), STATUS_SUCCESS, "stream information");
        case 2:
            Note("power state");
            Remember(host_.ChangePowerState(static_cast<DEVICE_POWER_STATE>(1 + random_.Below(4))));
            return Expect(*recent_.back(), STATUS_SUCCESS, "power state");
        case 3: {
            // The same command has two answers: success with an Irp and not implemented without
            // one.
            const bool irp = random_.Percent(50);
            Note(std::string("unknown device command ") + (irp ? "with" : "without") + " an Irp");
            Remember(host_.SendDeviceRequest(SRB_UNKNOWN_DEVICE_COMMAND, irp));
            return Expect(*recent_.back(), irp ? STATUS_SUCCESS : STATUS_NOT_IMPLEMENTED, "unknown device command");
        }
        case 4: {
            const SRB_COMMAND command = random_.Pick({SRB_OPEN_DEVICE_INSTANCE, SRB_CLOSE_DEVICE_INSTANCE,
                                                      SRB_PAGING_OUT_DRIVER, SRB_INITIALIZATION_COMPLETE});
            Note(CommandName(command));
            Remember(host_.SendDeviceRequest(command));
            return Expect(*recent_.back(), STATUS_NOT_IMPLEMENTED, "unsupported device command");
        }
        }
    }

    // --- The sequence

    // The sequence runs in phases: calm ones, where both streams mostly run
    // and frames and reads dominate (long enough for the schedule's probes,
    // which come 300 frames apart), and stormy ones, where streams stop,
    // close and reopen, requests are cancelled and the device initialised
    // again.
    enum class Op { Open, Close, Run, SetState, GetState, Read, Write, StreamProperty, DeviceProperty, Cancel,
                    CancelHeld, TimeOut, Propose, Control, Device, Initialize, OddData };
    struct Weighted {
        Op op;
        uint32_t calm;
        uint32_t stormy;
    };
    // The weights are relative: they add up to 999 for calm phases and 980 for stormy ones, so a
    // calm phase picks Write in about 45 of 100 draws. Initialize weighs nothing in calm phases,
    // and Open and Close very little, because each of them resets the schedule and would cut short
    // the long rests between probes.
    static constexpr Weighted kOps[] = {
        {Op::Open, 1, 30},          {Op::Close, 1, 15},           {Op::Run, 20, 20},
        {Op::SetState, 1, 60},      {Op::GetState, 20, 20},       {Op::Read, 250, 170},
        {Op::Write, 450, 330},      {Op::StreamProperty, 120, 100}, {Op::DeviceProperty, 50, 60},
        {Op::Cancel, 10, 30},       {Op::CancelHeld, 1, 20},      {Op::TimeOut, 10, 15},
        {Op::Propose, 20, 20},      {Op::Control, 15, 15},        {Op::Device, 20, 40},
        {Op::Initialize, 0, 5},     {Op::OddData, 10, 30},
    };

    Op PickOp() {
        uint32_t total = 0;
        for (const Weighted& w : kOps) total += calm_ ? w.calm : w.stormy;
        // The roll walks down the table, losing each weight it passes. In a calm phase a roll of
        // 22 loses 1 for Open, 1 for Close and 20 for Run, and the 0 that is left falls to
        // SetState. A weight of zero can never be chosen.
        uint32_t roll = random_.Below(total);
        for (const Weighted& w : kOps) {
            const uint32_t weight = calm_ ? w.calm : w.stormy;
            if (roll < weight) return w.op;
            roll -= weight;
        }
        // The roll is below the total, so the loop always finds an entry; this only gives every
        // path a return value.
        return Op::Write;
    }

    void Step() {
        // phaseLeft_ starts at 0, so the first step draws a phase. At 0 the decrement wraps
        // around, which does no harm because the new length replaces it at once. The step that
        // draws a length counts as well, so calm phases last 1501 to 4000 steps and stormy ones
        // 101 to 500.
        if (phaseLeft_-- == 0) {
            calm_ = random_.Percent(70);
            phaseLeft_ = calm_ ? 1500 + random_.Below(2500) : 100 + random_.Below(400);
        }
        const ULONG n = random_.Below(2);
        // A closed stream is reopened ahead of the weighted choice, since most operations need it
        // open. Stormy phases do this less often, so streams stay closed for longer.
        if (!model_.streams[n].open && random_.Percent(calm_ ? 60 : 25)) return Open(n);
        // A running graph keeps a read waiting on the output stream.
        const StreamModel& out = model_.streams[kOutputStream];
        // Nearly every frame of a calm phase thus finds a read to complete. The remaining 15 in
        // 100 go on to the weighted choice, so some frames arrive with no read waiting.
        if (calm_ && out.open && out.state != KSSTATE_STOP && out.held == nullptr && random_.Percent(85)) return Read();
        switch (PickOp()) {
        case Op::Open: return Open(n);  // refused while the stream is open
        case Op::Close:
            if (model_.streams[n].open) return Close(n);
            break;
        case Op::Run:
            if (model_.streams[n].open && model_.streams[n].state != KSSTATE_RUN) return SetState(n, KSSTATE_RUN);
            break;
        case Op::SetState:
            if (model_.streams[n].open) {
                // The 7 is not one of the named states; it shows that the value is recorded as
                // sent.
                static constexpr ULONG kStates[] = {KSSTATE_RUN, KSSTATE_PAUSE, KSSTATE_ACQUIRE, KSSTATE_STOP, 7};
                return SetState(n, random_.Pick(kStates));
            }
            break;
        case Op::GetState:
            if (model_.streams[n].open) return GetState(n);
            break;
        case Op::Read:
            // Read replaces the held pointer without looking, so a read already waiting rules out
            // another.
            if (model_.streams[kOutputStream].open && model_.streams[kOutputStream].held == nullptr) return Read();
            break;
        case Op::Write:
            if (model_.streams[kInputStream].open) return Write();
            break;
        case Op::StreamProperty:
            if (model_.streams[n].open) return Property(false, n);
            break;
        case Op::DeviceProperty: return Property(true, n);
        case Op::Cancel: return Cancel(false);
        case Op::CancelHeld: return Cancel(true);
        case Op::TimeOut: return TimeOut();
        case Op::Propose:
            if (model_.streams[n].open) return Propose(n);
            break;
        case Op::Control:
            if (model_.streams[n].open) return random_.Percent(50) ? MasterClock(n) : OtherControl(n);
            break;
        case Op::Device: return DeviceCommand();
        case Op::Initialize:
            Note("initialise again");
            // One in five asks for an access range and is expected to be refused.
            return Initialize(random_.Percent(20) ? 1 : 0);
        case Op::OddData:
            if (model_.streams[n].open && model_.streams[n].held == nullptr) return OddData(n);
            break;
        }
        // Reached when the chosen operation did not suit the state of its stream. The step still
        // counts and its records are still compared.
        Note("nothing (the step's stream is not open or is busy)");
    }

    // Stores a pointer to a request the host owns; it stays valid only until the host discards
    // that request.
    void Remember(HostRequest& request) { recent_.push_back(&request); }

    void Discard() {
        // This invalidates pointers to completed requests, so recent_ is emptied right after it.
        // Held requests are not completed and survive; they are put back so that later cancels and
        // time-outs can still pick them.
        host_.DiscardCompletedRequests();
        recent_.clear();
        for (const StreamModel& stream : model_.streams)
            if (stream.held != nullptr) recent_.push_back(stream.held);
    }

    // The driver's records against the model's.
    void CompareRecords() {
        for (const std::string& error : host_.TakeErrors()) Fail("stand-in: " + error);
        const auto& device = *static_cast<const DeviceExtension*>(host_.DeviceExtensionMemory());
        // The driver's memory is looked up again on each call through the two functions passed in,
        // so no pointer to a stream's extension is kept from one step to the next.
        const auto difference = model_.Differences(
            DriverLineSchedule(), device, [this](ULONG n) { return host_.StreamOpen(n); },
            [this](ULONG n) { return static_cast<const StreamExtension*>(host_.StreamExtensionMemory(n)); });
        if (difference) Fail(*difference);
    }

    uint64_t seed_;
    // The one source of chance in the run. Adding, removing or reordering a draw anywhere changes
    // the sequence that every seed gives, so an old failing seed no longer reproduces its failure.
    Random random_;
    Coverage coverage_;
    uint64_t step_ = 0;
    bool failed_ = false;
    bool calm_ = true;
    uint32_t phaseLeft_ = 0;
    std::deque<std::string> history_;

    // Declared after the seed, step, history and failure flag, and therefore destroyed before
    // them. Its teardown may still call the error sink, and Fail uses those members.
    StreamClassHost host_;
    std::vector<uint8_t> inputFormat_, outputFormat_;
    // Completed and held requests alike, for Cancel and TimeOut to choose from.
    std::vector<HostRequest*> recent_;  // requests still owned by the host

    DriverModel model_;
};

uint64_t StepsPerSeed() {
    const char* text = std::getenv("TELESLICE_MODEL_STEPS");
    // Text that is not a number gives 0, and the run then consists of set-up and final stop only.
    return text != nullptr ? std::strtoull(text, nullptr, 10) : kStepsPerSeed;
}

TEST(DriverModel, RandomRequestSequencesMatchTheModel) {
    std::vector<uint64_t> seeds(std::begin(kSeeds), std::end(kSeeds));
    // Replaces the whole list, so exactly one seed runs.
    if (const char* text = std::getenv("TELESLICE_MODEL_SEED")) seeds = {std::strtoull(text, nullptr, 10)};
    for (uint64_t seed : seeds) {
        // Built afresh for each seed and destroyed at the end of the pass, so the driver is
        // released before the next run registers it.
        ModelRun run(seed);
        // The failure has already been recorded by Fail; the remaining seeds are not run.
        if (!run.Run(StepsPerSeed())) break;
        const Coverage& c = run.Reached();
        // Shorter runs set through the environment may not get far enough, so the minimum counts
        // apply only from the default length upwards.
        if (StepsPerSeed() >= kStepsPerSeed) {
            // What every default run reaches; less means the generator drifted.
            EXPECT_GT(c.readsBySlicing, 1000u) << "seed " << seed;
            EXPECT_GT(c.reprobes, 10u) << "seed " << seed;
            // The three ways a held read ends without data are added up, as the share of each
            // varies with the seed.
            EXPECT_GT(c.releasedByStop + c.releasedByClose + c.cancelledHeld, 30u) << "seed " << seed;
            EXPECT_GT(c.propertiesDelivered, 500u) << "seed " << seed;
        }
        // The casts are needed because uint64_t is not unsigned long long on every platform, while
        // the format string requires exactly that type.
        std::printf("seed %llu: %llu frames, %llu sliced into a held read (%llu lines probed again after a rest); "
                    "reads completed: %llu by slicing, %llu by "
                    "pass-through; held reads released: %llu by stop, %llu by close, %llu by cancel; %llu cancels "
                    "ignored; properties: %llu delivered, %llu routed away; %llu opens refused\n",
                    static_cast<unsigned long long>(seed), static_cast<unsigned long long>(c.frames),
                    static_cast<unsigned long long>(c.framesSliced), static_cast<unsigned long long>(c.reprobes),
                    static_cast<unsigned long long>(c.readsBySlicing),
                    static_cast<unsigned long long>(c.readsByPassThrough),
                    static_cast<unsigned long long>(c.releasedByStop), static_cast<unsigned long long>(c.releasedByClose),
                    static_cast<unsigned long long>(c.cancelledHeld), static_cast<unsigned long long>(c.cancelsIgnored),
                    static_cast<unsigned long long>(c.propertiesDelivered),
                    static_cast<unsigned long long>(c.propertiesRoutedAway),
                    static_cast<unsigned long long>(c.refusedOpens));
    }
}

}  // namespace
