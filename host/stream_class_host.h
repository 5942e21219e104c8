// The stand-in of the stream class driver: it plays the platform's side for
// tests and tools. One StreamClassHost owns everything of a run (the
// registration, the device and stream extensions, stream objects, request
// blocks and their buffers), calls the driver only through the registered
// callbacks and each stream object's handlers, records every notice the
// driver sends, in order, and treats every breach of the protocol as an
// error it reports to its caller.
//
// Protocol it enforces:
//  - a device request, or a stream's control or data request, is delivered
//    only after the readiness notice that allows it (the first of each kind
//    needs none);
//  - device and control requests are completed within the call that
//    delivers them; data requests may be held, but must be completed before
//    the host is torn down (or Finish is called);
//  - every request is completed exactly once, through the notice of its
//    kind, on the stream it was sent to; a notice that names a request the
//    host did not send is an error.
// Property requests are routed as the platform routes them (see
// host/property_routing.h), by the tables of the stream information last
// read: one the tables do not admit is answered by the host itself and never
// reaches the driver. Before any stream information has been read the host
// has no tables and passes property requests on unrouted.
// Errors are collected; TakeErrors and Finish hand them to the caller, and
// whatever is left when the host is destroyed goes to the error sink.
#pragma once

#include "host/fault_injection.h"
#include "host/names.h"
#include "host/protocol_errors.h"
#include "host/stream_class_types.h"
#include "platform/stream_class_driver.h"
#include "platform/vbi_media.h"

#include <cstdarg>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace host {

class StreamClassHost : public FaultInjection, public ProtocolErrors {
public:
    StreamClassHost();
    ~StreamClassHost();
    StreamClassHost(const StreamClassHost&) = delete;
    StreamClassHost& operator=(const StreamClassHost&) = delete;

    // The host the platform functions report to; null when there is none.
    static StreamClassHost* Current();

    // --- Registration (StreamClassRegisterAdapter lands here)
    NTSTATUS RegisterAdapter(PVOID driverObject, PVOID registryPath, const HW_INITIALIZATION_DATA* data);
    bool Registered() const { return registered_; }
    const HW_INITIALIZATION_DATA& InitializationData() const { return initData_; }
    PVOID RegisteredDriverObject() const { return driverObject_; }
    PVOID RegisteredRegistryPath() const { return registryPath_; }
    // An injected failure of StreamClassRegisterAdapter registers nothing.
    // The device extension, zero-filled at registration in the registered size.
    PVOID DeviceExtensionMemory() { return deviceExtension_.empty() ? nullptr : deviceExtension_.data(); }
    std::span<uint8_t> DeviceExtensionBytes() { return deviceExtension_; }

    // --- Device requests, through the registered HwReceivePacket
    HostRequest& InitializeDevice(const DeviceConfiguration& configuration = {});
    HostRequest& GetStreamInfo();  // a buffer of the size the initialisation announced
    HostRequest& Intersect(ULONG stream, std::span<const uint8_t> range, ULONG bufferSize);
    // As a client does it: the size query, then the format. Empty when the
    // driver offers none.
    std::vector<uint8_t> IntersectFormat(ULONG stream, std::span<const uint8_t> range);
    HostRequest& OpenStream(ULONG stream, std::span<const uint8_t> format);
    HostRequest& CloseStream(ULONG stream);
    // propertySize is PropertyInputSize: the device-level filtering items ask
    // for a property as large as their data (128 or 512 bytes).
    HostRequest& DeviceProperty(SRB_COMMAND command, const KSPROPERTY& property, std::vector<uint8_t> data,
                                ULONG propertySize = sizeof(KSPROPERTY));
    HostRequest& SendDeviceRequest(SRB_COMMAND command, bool withIrp = true);
    HostRequest& ChangePowerState(DEVICE_POWER_STATE state);

    // What the last SRB_GET_STREAM_INFO returned; null before one succeeded.
    const HW_STREAM_HEADER* DescribedStreamHeader() const;
    const HW_STREAM_INFORMATION* DescribedStreamInfo(ULONG stream) const;

    // --- Control requests, through the stream object's ReceiveControlPacket
    HostRequest& SetState(ULONG stream, KSSTATE state);
    HostRequest& GetState(ULONG stream);
    HostRequest& ProposeFormat(ULONG stream, std::span<const uint8_t> format);
    HostRequest& IndicateMasterClock(ULONG stream, HANDLE clock);
    HostRequest& StreamProperty(ULONG stream, SRB_COMMAND command, const KSPROPERTY& property,
                                std::vector<uint8_t> data, ULONG propertySize = sizeof(KSPROPERTY));
    HostRequest& SendControlRequest(ULONG stream, SRB_COMMAND command);

    // --- Data requests, through the stream object's ReceiveDataPacket
    // An output request with a fresh buffer of size bytes, every byte fill.
    HostRequest& Read(ULONG stream, ULONG size, uint8_t fill = 0);
    // An input request: the header, the frame information behind it, and
    // the samples (FrameExtent and DataUsed both their size).
    HostRequest& Write(ULONG stream, const InputFrame& frame);
    // The same, taking the samples over rather than copying them.
    HostRequest& Write(ULONG stream, InputFrame&& frame);
    HostRequest& SendData(ULONG stream, DataRequest request);

    // --- What the platform does on its own
    void Cancel(HostRequest& request);   // HwCancelPacket
    void TimeOut(HostRequest& request);  // HwRequestTimeoutHandler

    // --- Streams
    bool StreamOpen(ULONG stream) const;
    // The state last delivered to the open stream; KSSTATE_STOP, as it
    // opens, before any.
    KSSTATE StateSent(ULONG stream) const;
    HW_STREAM_OBJECT* StreamObject(ULONG stream);  // of the open stream, else null
    PVOID StreamExtensionMemory(ULONG stream);     // likewise
    bool IsDataReady(ULONG stream) const;
    bool IsControlReady(ULONG stream) const;

    // --- Records
    // The notices kept: every one unless some were forgotten, when the first
    // kept is the one at mark FirstKeptNotice().
    const std::vector<Notice>& Notices() const { return notices_; }
    // Marks count every notice ever recorded, forgotten ones too.
    size_t Mark() const { return forgottenNotices_ + notices_.size(); }
    size_t FirstKeptNotice() const { return forgottenNotices_; }
    // The notices from mark on; a mark before FirstKeptNotice is an error
    // (what it asks for is gone), answered with every notice kept.
    std::vector<Notice> NoticesSince(size_t mark);
    // Drops the record of the notices before mark, for a long-running user
    // that has looked at them (a capture decoded around the clock would
    // otherwise grow with every frame). The checks of the protocol never
    // look back at the record, so none is weakened.
    void ForgetNoticesBefore(size_t mark);
    std::vector<const HostRequest*> OutstandingRequests() const;
    // Frees the storage of completed requests (a long run would otherwise
    // keep every frame); references to them become invalid.
    void DiscardCompletedRequests();

    // Reports every request still outstanding as an error, then hands over
    // all errors (ProtocolErrors). The destructor does the same and sends
    // them to the error sink.
    std::vector<std::string> Finish();

    // --- Entry points of the platform functions
    void OnDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE type, PVOID deviceExtension,
                              PHW_STREAM_REQUEST_BLOCK srb);
    void OnStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE type, PHW_STREAM_OBJECT streamObject,
                              PHW_STREAM_REQUEST_BLOCK srb);

private:
    struct HostStream {
        ULONG number = 0;
        HW_STREAM_OBJECT object{};
        std::vector<uint8_t> extension;
        bool open = false;
        bool closed = false;  // a close was sent: the driver must not name it again
        bool dataReady = true;
        bool controlReady = true;
        KSSTATE stateSent = KSSTATE_STOP;
    };

    HostRequest& NewRequest(RequestKind kind, ULONG stream, SRB_COMMAND command);
    HostRequest& DeliverDevice(HostRequest& request);
    HostRequest& DeliverControl(HostRequest& request);
    // Fills the request's property descriptor; propertySize as above.
    void SetProperty(HostRequest& request, const KSPROPERTY& property, std::vector<uint8_t> data, ULONG propertySize);
    // False when routing answered the request itself.
    bool RoutedToDriver(HostRequest& request);
    HostRequest& DeliverData(HostRequest& request);
    HostStream* OpenStreamRecord(ULONG stream);
    const HostStream* OpenStreamRecord(ULONG stream) const;
    HostStream* StreamByObject(const HW_STREAM_OBJECT* object);
    HostRequest* RequestBySrb(const HW_STREAM_REQUEST_BLOCK* srb);
    std::string Describe(const HostRequest& request) const;
    void RecordCompletion(NoticeType type, ULONG stream, PHW_STREAM_REQUEST_BLOCK srb, bool deviceNotice);

    bool registered_ = false;
    HW_INITIALIZATION_DATA initData_{};
    PVOID driverObject_ = nullptr;
    PVOID registryPath_ = nullptr;
    std::vector<uint8_t> deviceExtension_;
    bool deviceReady_ = true;
    ULONG announcedDescriptorSize_ = 0;
    std::vector<uint8_t> descriptor_;

    std::deque<std::unique_ptr<HostStream>> streams_;  // every stream object ever made
    std::map<ULONG, HostStream*> openStreams_;

    ULONG nextRequestId_ = 1;
    std::deque<std::unique_ptr<HostRequest>> requests_;
    // Discarded requests kept a while, their buffers freed, so that their
    // request blocks are not reused at once: a late second completion is
    // then seen as one, not taken for the first of a new request.
    std::deque<std::unique_ptr<HostRequest>> discarded_;
    std::unordered_map<const HW_STREAM_REQUEST_BLOCK*, HostRequest*> requestsBySrb_;

    std::vector<Notice> notices_;
    size_t forgottenNotices_ = 0;  // notices dropped from the front of notices_
};

// The body of the two notification functions, for a caller that has taken
// their further arguments: the linked driver's entry points and an image's
// bindings of them (which differ only in their calling attributes). Only a
// completion carries a further argument, the request.
void DeliverDeviceNotification(STREAM_MINIDRIVER_DEVICE_NOTIFICATION_TYPE notificationType, PVOID hwDeviceExtension,
                               va_list more);
void DeliverStreamNotification(STREAM_MINIDRIVER_STREAM_NOTIFICATION_TYPE notificationType,
                               PHW_STREAM_OBJECT streamObject, va_list more);

}  // namespace host
