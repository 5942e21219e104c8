#include "tools/decoding/slicing_workers.h"

#include "slicer/line_slicer.h"
#include "tools/decoding/field_decoder.h"
#include "tools/errors.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <semaphore.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace teleslice {

namespace {

// Fields a worker slices per hand-over: enough that waking it costs little
// beside the slicing, few enough that every worker has work early on.
constexpr unsigned kBatchFields = 16;
// Batches each worker has in the shared memory: one it slices while the
// next is filled.
constexpr unsigned kBatchesPerWorker = 2;
constexpr size_t kAlignment = 64;
// How often a wait for a worker looks whether it is still there.
constexpr long kLivenessCheckNanoseconds = 200'000'000;

size_t AlignedUp(size_t bytes) { return (bytes + kAlignment - 1) / kAlignment * kAlignment; }

}  // namespace

// A field's slot in a batch: its frame as the slicer reads it, and the
// sample it made. The samples follow the slots' array; the fields follow those.
struct FieldSlot {
    InputFrameRecord frame;
    ULONG records;
    uint8_t sample[kTeletextSampleSize];
};

struct SlicingWorkers::Batch {
    unsigned fields;  // queued in it
    FieldSlot slots[kBatchFields];
    // then kBatchFields fields of fieldBytes_, from FieldData()
    unsigned char* FieldData() { return reinterpret_cast<unsigned char*>(this) + AlignedUp(sizeof(Batch)); }
};

struct SlicingWorkers::Control {
    sem_t work;  // a batch is queued
    sem_t done;  // a batch is sliced
    std::atomic<bool> stop;
};

unsigned DefaultSlicingWorkers() {
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    unsigned available = 1;
    if (::sched_getaffinity(0, sizeof(cpus), &cpus) == 0) available = static_cast<unsigned>(CPU_COUNT(&cpus));
    return std::clamp(available, 1u, kMaxDefaultWorkers);
}

SlicingWorkers::SlicingWorkers(const CaptureGeometry& geometry, unsigned workers)
    : geometry_(geometry), workers_(std::max(workers, 2u)) {
    fieldBytes_ = AlignedUp(size_t{CodecLineStride(geometry)} * geometry.lines);
    batchBytes_ = AlignedUp(sizeof(Batch)) + kBatchFields * fieldBytes_;
    const size_t controls = AlignedUp(sizeof(Control) * workers_);
    sharedBytes_ = controls + size_t{workers_} * kBatchesPerWorker * batchBytes_;
    void* shared = ::mmap(nullptr, sharedBytes_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (shared == MAP_FAILED)
        throw InputError(fmt::format("cannot share memory with slicing workers: {}", std::strerror(errno)));
    shared_ = static_cast<unsigned char*>(shared);
    auto* control = reinterpret_cast<Control*>(shared_);
    for (unsigned w = 0; w < workers_; ++w) {
        new (&control[w]) Control{};
        ::sem_init(&control[w].work, 1, 0);
        ::sem_init(&control[w].done, 1, 0);
    }
    const pid_t parent = ::getpid();
    for (unsigned w = 0; w < workers_; ++w) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Gone with the program, however it ends.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) ::_exit(0);
            RunWorker(w);
        }
        if (pid < 0) {
            const int error = errno;
            Stop();
            throw InputError(fmt::format("cannot start slicing workers: {}", std::strerror(error)));
        }
        pids_.push_back(pid);
    }
}

SlicingWorkers::~SlicingWorkers() { Stop(); }

void SlicingWorkers::Stop() {
    if (stopped_) return;
    stopped_ = true;
    auto* control = reinterpret_cast<Control*>(shared_);
    for (unsigned w = 0; w < workers_; ++w) {
        control[w].stop.store(true);
        ::sem_post(&control[w].work);
    }
    for (const pid_t pid : pids_) {
        if (pid <= 0) continue;  // already reaped
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    for (unsigned w = 0; w < workers_; ++w) {
        ::sem_destroy(&control[w].work);
        ::sem_destroy(&control[w].done);
    }
    ::munmap(shared_, sharedBytes_);
    shared_ = nullptr;
}

SlicingWorkers::Batch& SlicingWorkers::BatchAt(uint64_t batch) {
    const unsigned worker = static_cast<unsigned>(batch % workers_);
    const uint64_t slot = worker * uint64_t{kBatchesPerWorker} + (batch / workers_) % kBatchesPerWorker;
    return *reinterpret_cast<Batch*>(shared_ + AlignedUp(sizeof(Control) * workers_) + slot * batchBytes_);
}

// In the worker: slices the batches handed to it, in turn, until told to stop.
void SlicingWorkers::RunWorker(unsigned worker) {
    // The program's handlers (removing its temporary output) are not ours.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(signal, SIG_DFL);
    Control& control = reinterpret_cast<Control*>(shared_)[worker];
    for (uint64_t batch = worker;; batch += workers_) {
        while (::sem_wait(&control.work) != 0) {
        }
        if (control.stop.load()) ::_exit(0);
        Batch& b = BatchAt(batch);
        for (unsigned i = 0; i < b.fields; ++i) {
            FieldSlot& slot = b.slots[i];
            DecodeEveryLine();
            std::memset(slot.sample, 0, sizeof(slot.sample));
            slot.records = SliceFrame(&slot.frame.header, slot.sample, sizeof(slot.sample));
        }
        ::sem_post(&control.done);
    }
}

void SlicingWorkers::Slice(const FieldView& field, SampleConsumer& consumer) {
    // Every batch is in use: the oldest, whose room this one takes, is passed on first.
    if (inBatch_ == 0 && filling_ - collected_ == uint64_t{workers_} * kBatchesPerWorker) CollectOne(consumer);
    Batch& batch = BatchAt(filling_);
    FieldSlot& slot = batch.slots[inBatch_];
    unsigned char* data = batch.FieldData() + inBatch_ * fieldBytes_;
    const size_t bytes = size_t{field.lineStride} * geometry_.lines;
    std::memcpy(data, field.data, bytes);
    FieldView copied = field;
    copied.data = data;
    FillInputFrame(slot.frame, geometry_, copied);
    if (++inBatch_ == kBatchFields) Submit();
}

void SlicingWorkers::Submit() {
    Batch& batch = BatchAt(filling_);
    batch.fields = inBatch_;
    auto* control = reinterpret_cast<Control*>(shared_);
    ::sem_post(&control[filling_ % workers_].work);
    ++filling_;
    inBatch_ = 0;
}

void SlicingWorkers::WaitDone(unsigned worker) {
    auto* control = reinterpret_cast<Control*>(shared_);
    for (;;) {
        timespec until{};
        ::clock_gettime(CLOCK_REALTIME, &until);
        until.tv_nsec += kLivenessCheckNanoseconds;
        if (until.tv_nsec >= 1'000'000'000) {
            until.tv_nsec -= 1'000'000'000;
            ++until.tv_sec;
        }
        if (::sem_timedwait(&control[worker].done, &until) == 0) return;
        if (errno != ETIMEDOUT && errno != EINTR)
            throw InputError(fmt::format("cannot wait for a slicing worker: {}", std::strerror(errno)));
        int status = 0;
        if (::waitpid(pids_[worker], &status, WNOHANG) == pids_[worker]) {
            pids_[worker] = -1;
            throw InputError(WIFSIGNALED(status)
                                 ? fmt::format("a slicing worker was ended by signal {}", WTERMSIG(status))
                                 : fmt::format("a slicing worker ended with status {}", WEXITSTATUS(status)));
        }
    }
}

void SlicingWorkers::CollectOne(SampleConsumer& consumer) {
    WaitDone(static_cast<unsigned>(collected_ % workers_));
    Batch& batch = BatchAt(collected_);
    for (unsigned i = 0; i < batch.fields; ++i)
        if (batch.slots[i].records != 0) consumer.Consume(SampleBytes(batch.slots[i].sample, kTeletextSampleSize));
    ++collected_;
}

void SlicingWorkers::Drain(SampleConsumer& consumer) {
    if (inBatch_ != 0) Submit();
    while (collected_ < filling_) CollectOne(consumer);
}

}  // namespace teleslice
