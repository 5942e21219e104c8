// The tool's capture reading, as `decode` and `pages` read a capture: the
// geometry options resolved from any values (presets, numbers, standard and
// field-flag names), a capture file of any size read field by field, each
// field decoded through the driver or the slicer alone (archival mode), and
// the samples assembled into pages and rendered as text and HTML.
//
// A geometry or capture the tool refuses is answered with UsageError or
// InputError; anything else thrown, and any sanitizer report, is a finding.
// Geometries whose frames exceed 1 MiB are left out, and captures are kept
// under 48 KiB (a field of range A and a bit): the tool accepts frames up to
// 1 GiB by design, more than a fuzzing process may allocate, and larger
// captures only repeat the same fields.
#include "fuzz/fuzz_input.h"
#include "tools/files/capture.h"
#include "tools/errors.h"
#include "tools/decoding/field_decoder.h"
#include "tools/commands/geometry_options.h"
#include "teletext/html_page.h"
#include "tools/files/io.h"
#include "teletext/pages.h"
#include "tools/decoding/samples.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

using fuzzing::FuzzInput;

namespace {

constexpr uint64_t kMaxFrameBytes = 1u << 20;
constexpr size_t kMaxCaptureBytes = 48 * 1024;

const char* const kPresetNames[] = {"range-a", "27mhz", "2048x16", "2048x18", "no-such-preset"};
const char* const kStandardNames[] = {"pal-b", "PAL_I", "secam-l", "ntsc-m", "0x10", "16", "0x", "", "pal-", "0x1FFFFFFFF"};
const char* const kFieldFlagNames[] = {"alternate", "1", "2", "0x13", "0x", "-1", "", "99999999999"};

uint32_t SomeNumber(FuzzInput& in) {
    switch (in.Take<uint8_t>() % 4) {
    case 0: return in.Take<uint32_t>();
    case 1: return in.Below(32);
    case 2: return 1400 + in.Below(1100);
    default: return kRate27MHz + in.Below(9000000);
    }
}

std::string SomeText(FuzzInput& in, const char* const* names, size_t count) {
    if (in.Take<uint8_t>() < 0xE0) return names[in.Below(static_cast<uint32_t>(count))];
    std::vector<uint8_t> bytes = in.Bytes(in.Below(12));
    return std::string(bytes.begin(), bytes.end());
}

teleslice::GeometryOptions SomeOptions(FuzzInput& in) {
    teleslice::GeometryOptions o;
    o.preset = kPresetNames[in.Below(std::size(kPresetNames))];
    const uint16_t given = in.Take<uint16_t>();
    if (given & 0x001) o.rate = SomeNumber(in);
    if (given & 0x002) o.samplesPerLine = SomeNumber(in);
    if (given & 0x004) o.stride = SomeNumber(in);
    if (given & 0x008) o.startLine = SomeNumber(in);
    if (given & 0x010) o.lines = SomeNumber(in);
    if (given & 0x020) o.standard = SomeText(in, kStandardNames, std::size(kStandardNames));
    if (given & 0x040) o.fieldFlags = SomeText(in, kFieldFlagNames, std::size(kFieldFlagNames));
    if (given & 0x080) o.fieldsPerFrame = in.Below(4);
    if (given & 0x100) o.shift = static_cast<int32_t>(in.Take<uint16_t>()) - 32768 / (1 + in.Take<uint8_t>());
    if (given & 0x200) o.frameCounter = (given & 0x400) != 0;
    return o;
}

// Pages assembled from every record of every sample, as `pages` does.
class PageFeeder final : public teleslice::SampleConsumer {
public:
    explicit PageFeeder(teleslice::PageCollector& pages) : pages_(pages) {}
    void Consume(teleslice::SampleBytes sample) override {
        teleslice::ForEachRecord(sample, [this](const teleslice::SampleRecord& record) {
            pages_.Add(teleslice::PacketOf(record));
        });
    }

private:
    teleslice::PageCollector& pages_;
};

// The capture as a file the tool opens by name: a regular file (which the
// tool reads ahead on a thread of its own) or a pipe (read as it comes).
class CaptureFile {
public:
    CaptureFile(std::span<const uint8_t> bytes, bool pipe) {
        int writer = -1;
        if (pipe) {
            int ends[2];
            if (::pipe(ends) != 0) fuzzing::Fail("pipe");
            // Room for the whole capture, so that it is written before it is read.
            if (fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(kMaxCaptureBytes + 4096)) < 0) fuzzing::Fail("F_SETPIPE_SZ");
            fd_ = ends[0];
            writer = ends[1];
        } else {
            fd_ = writer = memfd_create("capture", 0);
            if (fd_ < 0) fuzzing::Fail("memfd_create");
        }
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = write(writer, bytes.data() + done, bytes.size() - done);
            if (n <= 0) fuzzing::Fail("write of the capture");
            done += static_cast<size_t>(n);
        }
        if (pipe) close(writer);
    }
    ~CaptureFile() { close(fd_); }
    std::string Path() const { return "/proc/self/fd/" + std::to_string(fd_); }

private:
    int fd_ = -1;
};

void Decode(FuzzInput& in) {
    teleslice::CaptureGeometry geometry;
    try {
        geometry = teleslice::ResolveGeometry(SomeOptions(in));
    } catch (const teleslice::UsageError&) {
        return;  // refused, as the command line would refuse it
    }
    if (geometry.FrameBytes() > kMaxFrameBytes) return;
    const uint8_t mode = in.Take<uint8_t>();
    const bool allLines = (mode & 1) != 0;
    const bool pipe = (mode & 2) != 0;

    std::vector<uint8_t> capture(std::min<uint64_t>(kMaxCaptureBytes, in.Below(4 * geometry.FrameBytes() + 2)));
    in.FillRepeating(capture, in.Take<uint8_t>());
    CaptureFile file(capture, pipe);

    teleslice::PageCollector pages;
    PageFeeder feeder(pages);
    try {
        teleslice::InputFile input(file.Path());
        auto decoder = allLines ? teleslice::MakeAllLinesDecoder(geometry) : teleslice::MakeDriverDecoder(geometry);
        teleslice::CaptureReader reader(input, geometry);
        while (const auto field = reader.Next()) decoder->Decode(*field, feeder);
        decoder->Finish();
        fuzzing::Check(reader.BytesRead() == capture.size(), "the reader did not read the whole capture");
        fuzzing::Check(reader.TailBytes() < geometry.FieldBytes(), "the tail is a whole field or more");
    } catch (const teleslice::InputError&) {
        return;  // the driver refuses the geometry, or the capture cannot be read
    }
    std::vector<const teleslice::TeletextPage*> shown;
    for (const teleslice::TeletextPage* page : pages.Pages()) {
        (void)teleslice::PageText(*page);
        (void)teleslice::PageHtml(*page);
        shown.push_back(page);
    }
    (void)teleslice::IndexHtml(shown);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in{data, size};
    Decode(in);
    return 0;
}
