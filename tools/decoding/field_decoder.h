// The two ways fields of a capture become teletext samples: through the
// driver, loaded and driven as the platform drives it, or (archival mode,
// --all-lines) by calling the slicer directly with every line scheduled.
#pragma once

#include "host/stream_class_types.h"
#include "platform/vbi_media.h"
#include "tools/files/capture.h"
#include "tools/decoding/samples.h"

#include <memory>
#include <optional>
#include <string>

namespace teleslice {

class FieldDecoder {
public:
    virtual ~FieldDecoder() = default;
    // Hands one field to the codec; every sample completed meanwhile goes to consumer.
    virtual void Decode(const FieldView& field, SampleConsumer& consumer) = 0;
    // After the last field: returns what the codec still holds.
    virtual void Finish() = 0;
};

// A field as the input stream receives it: the stream header followed
// directly by its frame information.
struct alignas(8) InputFrameRecord {
    KSSTREAM_HEADER header;
    KS_VBI_FRAME_INFO info;
};
static_assert(offsetof(InputFrameRecord, info) == sizeof(KSSTREAM_HEADER),
              "the frame information must follow the stream header directly");

// The one description of the frame a field goes in as, to the driver and the
// slicer alike: its frame information (the picture number is the field's
// index, the drop count the frames the capture's counter says were dropped
// so far) and its times, stepping by one field at the video standard's field
// rate. The samples are left to the caller: the driver's path takes the
// field's buffer over, the slicer reads it where it lies.
host::InputFrame FrameFor(const CaptureGeometry& geometry, const FieldView& field);
// That frame as the slicer reads it: the header and the information in one
// record, the data at the field's bytes.
void FillInputFrame(InputFrameRecord& frame, const CaptureGeometry& geometry, const FieldView& field);

// Loads the driver (the linked one, or the kernel image file named) and
// opens both streams for the geometry; throws InputError naming the limit
// when the driver refuses the format, or why the image does not load.
std::unique_ptr<FieldDecoder> MakeDriverDecoder(const CaptureGeometry& geometry,
                                                const std::optional<std::string>& driverImage = std::nullopt);

// Calls SliceFrame on every field with every line of the line schedule set
// to "decode in every frame", so no line waits for the schedule. Throws
// InputError for a geometry beyond the slicer's limits. With more than one
// worker, fields are sliced in that many worker processes (see
// tools/decoding/slicing_workers.h), the samples passed on in field order.
std::unique_ptr<FieldDecoder> MakeAllLinesDecoder(const CaptureGeometry& geometry, unsigned workers = 1);

}  // namespace teleslice
