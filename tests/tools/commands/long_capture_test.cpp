// A station decodes around the clock: the tool's memory must not grow with
// the length of the capture. Measured as a benchmark would, by the peak
// resident size of the program fed a long synthetic capture through a pipe,
// N fields against 8 N; nothing here is timed.
#include "tests/tools/program_runner.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace teleslice {
namespace {

using testing::SampleCapturePath;

constexpr size_t kFieldBytes = 2000 * 18;  // the sample's geometry, the default preset
constexpr uint64_t kFields = 5000;
// What the peak may differ by between two runs for reasons other than
// growth (allocator and page rounding). Memory kept per field would add
// some 60 to 100 bytes a field, 2 MB or more over the 35,000 fields more.
constexpr long kToleranceKilobytes = 1024;

struct PeakResult {
    int status = -1;
    long peakKilobytes = 0;
};

// Runs teleslice with args, its standard input a pipe fed fields fields of
// the sample, cycled; its output and messages go to /dev/null.
PeakResult PeakWhileDecoding(const std::vector<std::string>& args, uint64_t fields) {

    std::vector<std::string> argv = {TELESLICE_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (auto& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);

    int fds[2];
    if (::pipe(fds) != 0) {
        ADD_FAILURE() << "no pipe";
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(fds[0], STDIN_FILENO);
        ::close(fds[0]);
        ::close(fds[1]);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        // The sanitizers' allocator would otherwise hold freed blocks back
        // for a while, which shows as growth that is not the program's.
        ::setenv("ASAN_OPTIONS", "quarantine_size_mb=0:detect_leaks=0", 1);
        ::execv(pointers[0], pointers.data());
        ::_exit(127);
    }
    ::close(fds[0]);
    ::signal(SIGPIPE, SIG_IGN);
    // Until it execs, the child shares this process's memory, and its peak
    // counts it: the sample is mapped only after the fork and unmapped after,
    // so that no copy of it (nor heap kept after freeing one) reaches the
    // program's figure.
    const int sampleFd = ::open(SampleCapturePath().c_str(), O_RDONLY);
    struct stat st {};
    EXPECT_TRUE(sampleFd >= 0 && ::fstat(sampleFd, &st) == 0);
    const size_t sampleBytes = static_cast<size_t>(st.st_size);
    EXPECT_EQ(sampleBytes % kFieldBytes, 0u);
    const uint64_t sampleFields = sampleBytes / kFieldBytes;
    void* mapped = sampleFields ? ::mmap(nullptr, sampleBytes, PROT_READ, MAP_PRIVATE, sampleFd, 0) : MAP_FAILED;
    EXPECT_NE(mapped, MAP_FAILED);
    const char* sample = mapped == MAP_FAILED ? nullptr : static_cast<const char*>(mapped);
    if (sampleFd >= 0) ::close(sampleFd);
    for (uint64_t field = 0; sample != nullptr && field < fields; ++field) {
        const char* bytes = sample + (field % sampleFields) * kFieldBytes;
        size_t done = 0;
        while (done < kFieldBytes) {
            const ssize_t n = ::write(fds[1], bytes + done, kFieldBytes - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        if (done < kFieldBytes) break;
    }
    ::close(fds[1]);
    if (sample != nullptr) ::munmap(mapped, sampleBytes);
    PeakResult result;
    int status = 0;
    rusage usage{};
    if (pid < 0 || ::wait4(pid, &status, 0, &usage) != pid) {
        ADD_FAILURE() << "cannot run " << TELESLICE_PROGRAM;
        return result;
    }
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.peakKilobytes = usage.ru_maxrss;
    return result;
}

struct LongCaptureCase {
    const char* name;
    std::vector<std::string> args;
    friend void PrintTo(const LongCaptureCase& c, std::ostream* out) { *out << c.name; }
};

class LongCapture : public ::testing::TestWithParam<LongCaptureCase> {};

TEST_P(LongCapture, PeakMemoryStaysFlat) {
    const PeakResult shorter = PeakWhileDecoding(GetParam().args, kFields);
    const PeakResult longer = PeakWhileDecoding(GetParam().args, 8 * kFields);
    ASSERT_EQ(shorter.status, 0);
    ASSERT_EQ(longer.status, 0);
    EXPECT_LE(longer.peakKilobytes, shorter.peakKilobytes + kToleranceKilobytes)
        << kFields << " fields: " << shorter.peakKilobytes << " KB at the peak; " << 8 * kFields
        << " fields: " << longer.peakKilobytes << " KB";
}

INSTANTIATE_TEST_SUITE_P(Decode, LongCapture,
                         ::testing::Values(LongCaptureCase{"ThroughTheDriver", {"decode", "-", "-o", "/dev/null"}},
                                           LongCaptureCase{"AllLines", {"decode", "-", "--all-lines", "-o", "/dev/null"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace teleslice
