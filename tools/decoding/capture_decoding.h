// Reading a capture through the codec: opens the input, then loads the
// driver (or the slicer, for --all-lines) for its geometry, then hands every
// whole field to it. With driverImage the driver is that kernel image, run in
// the stand-in (32-bit x86 builds only; others refuse it with a UsageError,
// as does --all-lines, which has no driver). The packet source is its user.
#pragma once

#include "tools/files/capture.h"
#include "tools/files/io.h"
#include "tools/decoding/samples.h"
#include "tools/decoding/summary.h"

#include <memory>
#include <optional>
#include <string>

namespace teleslice {

class FieldDecoder;

// "NAME ends N bytes into a field of M bytes; VERB its K whole fields".
void WarnFieldTail(const std::string& name, uint64_t tailBytes, uint64_t fieldBytes, uint64_t fields,
                   const char* verb);

// The tail warning after a capture is decoded, and when its size says it
// may be a T42 file of packets (commandReadsT42: the command reads one with
// --input-format t42), a hint that says so.
void WarnDecodedTail(const std::string& name, const CaptureCounts& counts, bool commandReadsT42);

class CaptureDecoding {
public:
    // workers: processes --all-lines slices in (1: this one).
    CaptureDecoding(const std::string& input, const CaptureGeometry& geometry, bool allLines,
                    const std::optional<std::string>& driverImage = std::nullopt, unsigned workers = 1);
    ~CaptureDecoding();
    // Every sample the codec completes goes to consumer. Warns, with a
    // hint, when the input looks like a T42 file (commandReadsT42: the
    // command reads one with --input-format t42) or yields no packet.
    CaptureCounts Run(SampleConsumer& consumer, bool commandReadsT42);

private:
    CaptureGeometry geometry_;
    bool allLines_;
    std::unique_ptr<InputFile> input_;
    std::unique_ptr<FieldDecoder> decoder_;
};

}  // namespace teleslice
