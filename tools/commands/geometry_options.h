// The capture-geometry options every command that reads or writes a capture
// shares: a preset, then any of its values overridden one by one.
#pragma once

#include "tools/files/capture.h"

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace teleslice {

struct GeometryOptions {
    std::string preset = "range-a";
    std::optional<uint32_t> rate;
    std::optional<uint32_t> samplesPerLine;
    std::optional<uint32_t> sampleBits;
    std::optional<uint32_t> stride;
    std::optional<uint32_t> startLine;
    std::optional<uint32_t> lines;
    std::optional<std::string> standard;
    std::optional<std::string> fieldFlags;
    std::optional<uint32_t> fieldsPerFrame;
    std::optional<int32_t> shift;
    std::optional<bool> frameCounter;
};

// The help group the options are listed in (and found by).
inline constexpr const char* kGeometryGroup = "Capture geometry (a preset, then any value changed)";

// withShift: whether the command reads captures (decode, scan, pages) and so
// can shift their lines.
void AddGeometryOptions(CLI::App& command, GeometryOptions& options, bool withShift);

// Throws UsageError for a value that is not one, or a geometry the tool
// cannot work with.
CaptureGeometry ResolveGeometry(const GeometryOptions& options);

std::string PresetHelp();

}  // namespace teleslice
