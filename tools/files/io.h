// Files as the commands use them: an input read in large blocks ("-" is
// standard input), and an output that appears under its name only once it
// has been written whole: it is written to a temporary file beside the
// target and renamed on success ("-" is standard output). The temporary
// file is removed on failure, and when the program is ended by SIGINT,
// SIGTERM, SIGHUP or SIGPIPE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace teleslice {

struct TemporarySlot;

// A path as messages name it: "-" is standard input.
std::string InputName(const std::string& path);

class InputFile {
public:
    explicit InputFile(const std::string& path);  // throws InputError
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Fills buffer unless the input ends first; returns the bytes read.
    size_t Read(uint8_t* buffer, size_t size);
    // The same, but a pipe or terminal is waited on only while stopFd (a
    // descriptor another thread makes readable to stop the read) is not
    // readable; stopped is set and the bytes so far returned if it becomes so.
    size_t ReadUnlessStopped(uint8_t* buffer, size_t size, int stopFd, bool& stopped);
    // The descriptor, for a reader that must wait on it.
    int Descriptor() const { return fd_; }
    // Bytes in the file when it is a regular file.
    std::optional<uint64_t> Size() const { return size_; }
    const std::string& Name() const { return name_; }

private:
    int fd_ = -1;
    bool owned_ = false;
    std::string name_;
    std::optional<uint64_t> size_;
};

std::vector<uint8_t> ReadWholeFile(const std::string& path);

class OutputFile {
public:
    explicit OutputFile(const std::string& path);  // throws InputError
    // Without Commit, the temporary file is removed and the target left as it was.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void Write(const void* data, size_t size);
    void Write(const std::string& text) { Write(text.data(), text.size()); }
    // Writes what is buffered, closes, and renames the file into place.
    void Commit();
    const std::string& Name() const { return name_; }

private:
    void Flush();
    void Discard();
    [[noreturn]] void Fail(const char* what, int error);

    int fd_ = -1;
    std::string name_;       // as the user gave it
    std::string target_;     // where the file must end up
    std::string temporary_;  // empty when writing to the target directly
    TemporarySlot* temporarySlot_ = nullptr;  // where a signal handler finds it
    std::vector<uint8_t> buffer_;
    size_t used_ = 0;
    bool committed_ = false;
};

// Refuses (UsageError) to write binary output, what ("T42 packets", say),
// to standard output when that is a terminal, where it would be noise and
// could send the terminal control codes; instead names -o FILE and, when
// the command has one, a readable alternative ("--format text for ...").
void RefuseBinaryOnTerminal(const std::string& path, const std::string& what, const std::string& alternative = {});

// Writes text into the file at path, through a temporary file beside it.
void WriteWholeFile(const std::string& path, const std::string& text);

}  // namespace teleslice
