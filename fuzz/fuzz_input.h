// Reading a fuzzer's bytes as a stream of fields, shared by the targets:
// each field is taken off the front, and once the bytes run out every field
// reads as zero, so any input is a complete (if dull) description.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace fuzzing {

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    template <typename T>
    T Take() {
        T value{};
        const size_t n = sizeof(T) < size_ ? sizeof(T) : size_;
        std::memcpy(&value, data_, n);
        data_ += n;
        size_ -= n;
        return value;
    }
    bool Flag() { return (Take<uint8_t>() & 1) != 0; }
    // A number in 0 .. bound - 1 (bound > 0).
    uint32_t Below(uint32_t bound) { return Take<uint32_t>() % bound; }
    // Up to n bytes as they come; fewer when the input ends.
    std::vector<uint8_t> Bytes(size_t n) {
        const size_t taken = n < size_ ? n : size_;
        std::vector<uint8_t> bytes(data_, data_ + taken);
        data_ += taken;
        size_ -= taken;
        return bytes;
    }
    // Fills out with the remaining bytes, repeated; zeros when none remain.
    // Consumes nothing.
    void FillRepeating(std::span<uint8_t> out, size_t phase = 0) const {
        if (out.empty()) return;
        if (size_ == 0) {
            std::memset(out.data(), 0, out.size());
            return;
        }
        size_t from = phase % size_;
        for (size_t done = 0; done < out.size();) {
            const size_t n = std::min(out.size() - done, size_ - from);
            std::memcpy(out.data() + done, data_ + from, n);
            done += n;
            from = 0;
        }
    }
    size_t Remaining() const { return size_; }
    bool Empty() const { return size_ == 0; }

private:
    const uint8_t* data_;
    size_t size_;
};

// The driver image a replay of the corpus drives instead of the linked
// driver (TELESLICE_DRIVER_IMAGE, set by the 32-bit build's image run).
inline std::optional<std::filesystem::path> DriverImageUnderTest() {
    const char* path = std::getenv("TELESLICE_DRIVER_IMAGE");
    if (path == nullptr || *path == '\0') return std::nullopt;
    return std::filesystem::path(path);
}

// A finding: says what broke, then stops the run so libFuzzer keeps the input.
[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void Check(bool condition, const char* what) {
    if (!condition) Fail(what);
}

// A block of exactly size bytes on the heap, so the sanitizers see any access
// past it; size 0 still gives a distinct pointer that may not be touched.
class ExactBuffer {
public:
    explicit ExactBuffer(size_t size, uint8_t fill = 0) : size_(size), bytes_(new uint8_t[size]) {
        std::memset(bytes_, fill, size);
    }
    ~ExactBuffer() { delete[] bytes_; }
    ExactBuffer(const ExactBuffer&) = delete;
    ExactBuffer& operator=(const ExactBuffer&) = delete;
    uint8_t* data() { return bytes_; }
    const uint8_t* data() const { return bytes_; }
    size_t size() const { return size_; }
    std::span<uint8_t> span() { return {bytes_, size_}; }

private:
    size_t size_;
    uint8_t* bytes_;
};

}  // namespace fuzzing
