// Archival mode (--all-lines) on several cores. Its fields are independent,
// but the slicer keeps its scratch (the line schedule and the difference
// row) in static objects, as kernel code does, so two threads cannot slice
// at once. Each worker is therefore a process of its own, forked before any
// thread exists, with its own copy of those objects; fields go to it and
// samples come back through memory shared with it. Fields are handed out in
// batches, round robin, and their samples passed on in field order, so the
// output is byte for byte what one process makes.
#pragma once

#include "tools/files/capture.h"
#include "tools/decoding/samples.h"

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <vector>

namespace teleslice {

// Workers a run uses unless told: one per processor this process may run
// on, but no more than kMaxDefaultWorkers (past those, reading the capture
// and writing what comes out is the limit, not slicing).
constexpr unsigned kMaxDefaultWorkers = 8;
unsigned DefaultSlicingWorkers();

class SlicingWorkers {
public:
    // Starts workers processes (at least 2) for fields of this geometry.
    // Throws InputError when the system refuses them.
    SlicingWorkers(const CaptureGeometry& geometry, unsigned workers);
    // Stops and waits for every worker.
    ~SlicingWorkers();
    SlicingWorkers(const SlicingWorkers&) = delete;
    SlicingWorkers& operator=(const SlicingWorkers&) = delete;

    // Queues a field; samples of earlier fields may come out meanwhile.
    void Slice(const FieldView& field, SampleConsumer& consumer);
    // Passes on the samples of every field queued.
    void Drain(SampleConsumer& consumer);

private:
    struct Batch;
    struct Control;

    Batch& BatchAt(uint64_t batch);
    void Submit();
    void CollectOne(SampleConsumer& consumer);
    void WaitDone(unsigned worker);
    [[noreturn]] void RunWorker(unsigned worker);
    void Stop();

    CaptureGeometry geometry_;
    unsigned workers_;
    size_t fieldBytes_ = 0;   // a field as the slicer sees it
    size_t batchBytes_ = 0;   // one batch in the shared memory
    size_t sharedBytes_ = 0;
    unsigned char* shared_ = nullptr;  // Control per worker, then the batches
    std::vector<pid_t> pids_;
    uint64_t filling_ = 0;    // the batch fields are queued in
    uint64_t collected_ = 0;  // batches whose samples were passed on
    unsigned inBatch_ = 0;    // fields queued in the batch being filled
    bool stopped_ = false;
};

}  // namespace teleslice
