#include "tools/files/io.h"

#include "tools/errors.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace teleslice {

struct TemporarySlot {
    std::atomic<bool> claimed{false};
    std::atomic<bool> ready{false};  // path holds a temporary file's name
    char path[PATH_MAX];
};

namespace {

constexpr size_t kOutputBufferBytes = 1 << 20;
constexpr int kPipeBytes = 1 << 20;  // what an unprivileged process may ask for by default

std::string DirectoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Temporary files not yet renamed into place, for a signal handler to remove
// should the program be ended (Ctrl-C, kill, a closed pipe): slots it can
// read without a lock. A run writes one output at a time, so a few suffice;
// one that finds no free slot is still removed on any other way out.
TemporarySlot temporaries[8];

void RemoveTemporariesAndEnd(int signal) {
    for (TemporarySlot& slot : temporaries)
        if (slot.ready.load()) ::unlink(slot.path);
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void RemoveTemporariesOnSignals() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = RemoveTemporariesAndEnd;
        sigemptyset(&action.sa_mask);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) {
            struct sigaction previous {};
            // A signal the caller has the program ignore (nohup) stays ignored.
            if (::sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
            ::sigaction(signal, &action, nullptr);
        }
        return true;
    }();
    static_cast<void>(installed);
}

TemporarySlot* RegisterTemporary(const std::string& path) {
    RemoveTemporariesOnSignals();
    if (path.size() >= PATH_MAX) return nullptr;
    for (TemporarySlot& slot : temporaries) {
        if (slot.claimed.exchange(true)) continue;
        std::memcpy(slot.path, path.c_str(), path.size() + 1);
        slot.ready.store(true);
        return &slot;
    }
    return nullptr;
}

void ReleaseTemporary(TemporarySlot* slot) {
    if (slot == nullptr) return;
    slot->ready.store(false);
    slot->claimed.store(false);
}

}  // namespace

std::string InputName(const std::string& path) { return path == "-" ? std::string("standard input") : path; }

void RefuseBinaryOnTerminal(const std::string& path, const std::string& what, const std::string& alternative) {
    if (path != "-" || !::isatty(STDOUT_FILENO)) return;
    throw UsageError(fmt::format("{} would go to standard output, a terminal; give -o FILE to write a file{}", what,
                                 alternative.empty() ? "" : ", or " + alternative));
}

InputFile::InputFile(const std::string& path) : name_(InputName(path)) {
    if (path == "-") {
        fd_ = STDIN_FILENO;
    } else {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw InputError(fmt::format("cannot open {}: {}", path, std::strerror(errno)));
        owned_ = true;
    }
    struct stat st {};
    if (::fstat(fd_, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            if (owned_) ::close(fd_);
            throw InputError(fmt::format("cannot read {}: it is a directory", name_));
        }
        if (S_ISREG(st.st_mode)) size_ = static_cast<uint64_t>(st.st_size);
        // A larger pipe lets its writer (cat, zstd -dc) run ahead of us
        // rather than wait for every 64 KiB to be taken; where the system
        // refuses the size, the pipe stays as it was.
        if (S_ISFIFO(st.st_mode)) ::fcntl(fd_, F_SETPIPE_SZ, kPipeBytes);
    }
}

InputFile::~InputFile() {
    if (owned_) ::close(fd_);
}

size_t InputFile::Read(uint8_t* buffer, size_t size) {
    bool stopped = false;
    return ReadUnlessStopped(buffer, size, -1, stopped);
}

size_t InputFile::ReadUnlessStopped(uint8_t* buffer, size_t size, int stopFd, bool& stopped) {
    stopped = false;
    // A regular file never makes a read wait for a writer.
    const bool mayWait = stopFd >= 0 && !size_;
    size_t done = 0;
    while (done < size) {
        if (mayWait) {
            pollfd waits[2] = {{fd_, POLLIN, 0}, {stopFd, POLLIN, 0}};
            if (::poll(waits, 2, -1) < 0) {
                if (errno == EINTR) continue;
                throw InputError(fmt::format("cannot read {}: {}", name_, std::strerror(errno)));
            }
            if (waits[1].revents != 0) {
                stopped = true;
                break;
            }
        }
        const ssize_t n = ::read(fd_, buffer + done, size - done);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN && !mayWait) {
                // A standard input left non-blocking: wait for it here.
                pollfd wait{fd_, POLLIN, 0};
                ::poll(&wait, 1, -1);
                continue;
            }
            if (errno == EAGAIN) continue;
            throw InputError(fmt::format("cannot read {}: {}", name_, std::strerror(errno)));
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

std::vector<uint8_t> ReadWholeFile(const std::string& path) {
    InputFile in(path);
    std::vector<uint8_t> bytes;
    constexpr size_t kBlock = 1 << 20;
    for (;;) {
        const size_t old = bytes.size();
        bytes.resize(old + kBlock);
        const size_t n = in.Read(bytes.data() + old, kBlock);
        bytes.resize(old + n);
        if (n < kBlock) break;
    }
    return bytes;
}

OutputFile::OutputFile(const std::string& path) : name_(path == "-" ? std::string("standard output") : path) {
    buffer_.resize(kOutputBufferBytes);
    if (path == "-") {
        fd_ = STDOUT_FILENO;
        return;
    }
    target_ = path;
    struct stat st {};
    std::optional<mode_t> existingMode;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw InputError(fmt::format("cannot write {}: it is a directory", path));
        if (!S_ISREG(st.st_mode)) {
            // A device or a pipe cannot be replaced by renaming: write to it.
            fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0) throw InputError(fmt::format("cannot write {}: {}", path, std::strerror(errno)));
            return;
        }
        // Replacing the file by a rename needs only the directory's
        // permission; the file's own decides whether it may be written.
        if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
            throw InputError(fmt::format("cannot write {}: {}", path, std::strerror(errno)));
        existingMode = st.st_mode & 07777;
        // Through a symbolic link, the file it names is the one replaced.
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved)) target_ = resolved;
    }
    std::string pattern = DirectoryOf(target_) + "/." + BaseNameOf(target_) + ".tmp-XXXXXX";
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) throw InputError(fmt::format("cannot write {}: {}", path, std::strerror(errno)));
    temporary_ = pattern;
    temporarySlot_ = RegisterTemporary(temporary_);
    // mkstemp makes the file private; give it the mode of the file it
    // replaces, or the one a new file would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, existingMode ? *existingMode : 0666 & ~mask);
}

OutputFile::~OutputFile() {
    if (!committed_) Discard();
}

void OutputFile::Discard() {
    if (fd_ >= 0 && fd_ != STDOUT_FILENO) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
    ReleaseTemporary(temporarySlot_);
    temporarySlot_ = nullptr;
}

void OutputFile::Fail(const char* what, int error) {
    Discard();
    throw InputError(fmt::format("cannot {} {}: {}", what, name_, std::strerror(error)));
}

void OutputFile::Flush() {
    size_t done = 0;
    while (done < used_) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            Fail("write", errno);
        }
        done += static_cast<size_t>(n);
    }
    used_ = 0;
}

void OutputFile::Write(const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    while (size > 0) {
        if (used_ == buffer_.size()) Flush();
        const size_t n = std::min(size, buffer_.size() - used_);
        std::memcpy(buffer_.data() + used_, bytes, n);
        used_ += n;
        bytes += n;
        size -= n;
    }
}

void OutputFile::Commit() {
    Flush();
    if (fd_ != STDOUT_FILENO) {
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) Fail("write", errno);
    }
    if (!temporary_.empty() && ::rename(temporary_.c_str(), target_.c_str()) != 0) Fail("write", errno);
    ReleaseTemporary(temporarySlot_);
    temporarySlot_ = nullptr;
    committed_ = true;
}

void WriteWholeFile(const std::string& path, const std::string& text) {
    OutputFile out(path);
    out.Write(text);
    out.Commit();
}

}  // namespace teleslice
