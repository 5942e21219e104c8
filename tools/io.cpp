/*
 * Reads input in full blocks and writes output so that a regular file is replaced only once its
 * new content is complete. Written bytes collect in a buffer, Flush passes them to the descriptor,
 * and Commit flushes, closes and renames a temporary file over the target. Standard output and
 * targets such as devices or pipes are written directly, so bytes already flushed there cannot be
 * taken back. An output that is destroyed without Commit is discarded.
 */
#include "tools/io.h"

#include "tools/errors.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace teleslice {

namespace {

constexpr size_t kOutputBufferBytes = 1 << 20;

// Only for messages: the constructor still compares the path itself with "-".
std::string Describe(const std::string& path) { return path == "-" ? std::string("standard input") : path; }

// "out/a.t42" gives "out", "/a.t42" gives "/", and a bare "a.t42" gives ".", so the result can
// always be followed by a slash and a name.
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

}  // namespace

InputFile::InputFile(const std::string& path) : name_(Describe(path)) {
    if (path == "-") {
        fd_ = STDIN_FILENO;
    } else {
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0) throw InputError(fmt::format("cannot open {}: {}", path, std::strerror(errno)));
        owned_ = true;
    }
    struct stat st {};
    // Opening a directory for reading succeeds, so it has to be refused here. Only a regular file
    // sets size_; a pipe or terminal has no length to report.
    if (::fstat(fd_, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            // The destructor does not run when a constructor throws, so the descriptor is closed
            // by hand.
            if (owned_) ::close(fd_);
            throw InputError(fmt::format("cannot read {}: it is a directory", name_));
        }
        if (S_ISREG(st.st_mode)) size_ = static_cast<uint64_t>(st.st_size);
    }
}

InputFile::~InputFile() {
    if (owned_) ::close(fd_);
}

// Returns less than size only at the end of the input. A pipe may hand over fewer bytes than asked
// for, hence the loop; a read interrupted by a signal is tried again.
size_t InputFile::Read(uint8_t* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::read(fd_, buffer + done, size - done);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw InputError(fmt::format("cannot read {}: {}", name_, std::strerror(errno)));
        }
        done += static_cast<size_t>(n);
    }
    return done;
}

// Works without knowing the size, so pipes are fine too. A file of exactly 1 MiB takes a second
// round that reads 0 bytes and ends the loop.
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
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) throw InputError(fmt::format("cannot write {}: it is a directory", path));
        if (!S_ISREG(st.st_mode)) {
            // A device or a pipe cannot be replaced by renaming: write to it.
            fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
            if (fd_ < 0) throw InputError(fmt::format("cannot write {}: {}", path, std::strerror(errno)));
            return;
        }
        // Through a symbolic link, the file it names is the one replaced.
        char resolved[PATH_MAX];
        if (::realpath(path.c_str(), resolved)) target_ = resolved;
    }
    // The temporary file sits beside its target because rename cannot cross file systems. For
    // "out/a.t42" the pattern is "out/.a.t42.tmp-XXXXXX", and mkstemp overwrites the X's in place,
    // so the name is stored only after the call.
    std::string pattern = DirectoryOf(target_) + "/." + BaseNameOf(target_) + ".tmp-XXXXXX";
    fd_ = ::mkstemp(pattern.data());
    if (fd_ < 0) throw InputError(fmt::format("cannot write {}: {}", path, std::strerror(errno)));
    temporary_ = pattern;
    // mkstemp makes the file private; give it the mode a new file would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
}

OutputFile::~OutputFile() {
    if (!committed_) Discard();
}

// Can run twice, first from Fail and then from the destructor: the cleared fields make the second
// call do nothing.
void OutputFile::Discard() {
    if (fd_ >= 0 && fd_ != STDOUT_FILENO) ::close(fd_);
    fd_ = -1;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

// Takes the error number by value, since the close and unlink in Discard may change errno. Does
// not return.
void OutputFile::Fail(const char* what, int error) {
    Discard();
    throw InputError(fmt::format("cannot {} {}: {}", what, name_, std::strerror(error)));
}

// write may accept only part of the buffer, so the loop goes on from where it stopped.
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

// With 1,000,000 bytes buffered, a write of 100,000 copies 48,576, flushes the full 1,048,576,
// then buffers the other 51,424.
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

// The order matters: close can still report a failed write, so it comes before the rename, while
// the old target is intact.
void OutputFile::Commit() {
    Flush();
    if (fd_ != STDOUT_FILENO) {
        const int fd = fd_;
        // Cleared before the close so that Discard cannot close the same number again if it fails.
        fd_ = -1;
        if (::close(fd) != 0) Fail("write", errno);
    }
    if (!temporary_.empty() && ::rename(temporary_.c_str(), target_.c_str()) != 0) Fail("write", errno);
    committed_ = true;
}

// If Write or Commit throws, the destructor of out removes the temporary file.
void WriteWholeFile(const std::string& path, const std::string& text) {
    OutputFile out(path);
    out.Write(text);
    out.Commit();
}

}  // namespace teleslice
