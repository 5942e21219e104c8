/*
 * Turns completed teletext samples into the bytes of an output file, in one of four formats.
 * MakeSampleWriter picks a consumer for the format; each sample given to its Consume is either
 * written whole or taken apart with ForEachRecord, so output follows the order of records within a
 * sample. The two text formats share one writer, which gets its formatting function as a template
 * argument. The writers keep a reference to the output file and no state from one sample to the
 * next, so the file must outlive them.
 */
#include "tools/decoding/sample_writers.h"

#include "teletext/broadcast_data.h"
#include "teletext/display_row.h"
#include "teletext/pages.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace teleslice {

namespace {

// The order here is the order in which PacketLine prints the names of the bits that are set.
constexpr std::array<std::pair<uint16_t, const char*>, 8> kControlNames = {{
    {kControlErasePage, "erase"},
    {kControlNewsflash, "newsflash"},
    {kControlSubtitle, "subtitle"},
    {kControlSuppressHeader, "suppress-header"},
    {kControlUpdate, "update"},
    {kControlInterruptedSequence, "interrupted"},
    {kControlInhibitDisplay, "inhibit"},
    {kControlMagazineSerial, "serial"},
}};

// Packets go out back to back with no separator, so the field, line number and flags of each
// record are lost.
class T42Writer final : public SampleConsumer {
public:
    explicit T42Writer(OutputFile& out) : out_(out) {}
    void Consume(SampleBytes sample) override {
        ForEachRecord(sample, [this](const SampleRecord& r) { out_.Write(r.packet.data(), r.packet.size()); });
    }

private:
    OutputFile& out_;
};

class SamplesWriter final : public SampleConsumer {
public:
    explicit SamplesWriter(OutputFile& out) : out_(out) {}
    void Consume(SampleBytes sample) override { out_.Write(sample.data(), sample.size()); }

private:
    OutputFile& out_;
};

// Line must return its text without a line break: Consume adds one after every record.
template <std::string (*Line)(const SampleRecord&)>
class LineWriter final : public SampleConsumer {
public:
    explicit LineWriter(OutputFile& out) : out_(out) {}
    void Consume(SampleBytes sample) override {
        ForEachRecord(sample, [this](const SampleRecord& r) {
            line_ = Line(r);
            line_ += '\n';
            out_.Write(line_);
        });
    }

private:
    OutputFile& out_;
    std::string line_;
};

}  // namespace

const std::map<std::string, OutputFormat>& OutputFormatNames() {
    static const std::map<std::string, OutputFormat> names = {
        {"t42", OutputFormat::T42},
        {"samples", OutputFormat::Samples},
        {"records", OutputFormat::Records},
        {"text", OutputFormat::Text},
    };
    return names;
}

std::string RecordLine(const SampleRecord& record) {
    fmt::memory_buffer out;
    fmt::format_to(std::back_inserter(out), "{} {} {} ", record.field, record.lineNumber, record.fieldFlags);
    // Two digits per byte, zero-padded (5 gives 05), keep every record's hex the same length.
    for (const uint8_t byte : record.packet) fmt::format_to(std::back_inserter(out), "{:02x}", byte);
    return fmt::to_string(out);
}

std::string PacketLine(const SampleRecord& record) {
    const Packet packet = PacketOf(record);
    std::string line = fmt::format("{:>7} {:>3}  ", record.field, record.lineNumber);
    const auto address = DecodeAddress(packet);
    // The row decides how the other bytes are read, so without an address only the two raw address
    // bytes are shown.
    if (!address) {
        line += fmt::format("?/??  address does not decode ({:02x} {:02x})", packet[0], packet[1]);
        return line;
    }
    line += fmt::format("{}/{:02}  ", address->magazine, address->row);
    if (address->row == 0) {
        const auto header = DecodePageHeader(packet, *address);
        std::array<uint8_t, kRowColumns> row;
        // The header's text fills only the last 32 of 40 columns. The first 8 get spaces with
        // valid parity, so they render as plain spaces, which substr(8) cuts off again below.
        row.fill(WithOddParity(' '));
        std::copy_n(packet.begin() + kHeaderTextOffset, kHeaderTextColumns, row.begin() + 8);
        if (header) {
            line += fmt::format("P{} {:04X}", PageNumberText(header->magazine, header->page), header->subcode);
            for (const auto& [bit, name] : kControlNames)
                if (header->control & bit) line += fmt::format(" {}", name);
            // Bits 12 to 14 hold a number rather than flags: control 0x3000 prints nos3, and 0
            // prints nothing.
            if (const int national = (header->control >> 12) & 0x7) line += fmt::format(" nos{}", national);
        } else {
            line += "P??? (page number or subcode does not decode)";
        }
        line += fmt::format("  |{}|", RowText(RenderRow(row, false)).substr(8));
        return line;
    }
    // Row 0 has returned above, so this takes rows 1 to 24; their 40 characters follow the two
    // address bytes.
    if (address->row <= kPageRows - 1) {
        std::array<uint8_t, kRowColumns> row;
        std::copy_n(packet.begin() + 2, kRowColumns, row.begin());
        line += fmt::format("|{}|", RowText(RenderRow(row, false)));
        return line;
    }
    if (const auto links = DecodeEditorialLinks(packet, *address)) {
        const std::string text = LinksText(*links);
        return line + (text.empty() ? "links: none" : text);
    }
    if (const auto data = DecodeBroadcastData(packet)) return line + "broadcast service data, " + BroadcastDataText(*data);
    line += fmt::format("packet {} (not a display row)", address->row);
    return line;
}

std::unique_ptr<SampleConsumer> MakeSampleWriter(OutputFormat format, OutputFile& out) {
    switch (format) {
        case OutputFormat::T42: return std::make_unique<T42Writer>(out);
        case OutputFormat::Samples: return std::make_unique<SamplesWriter>(out);
        case OutputFormat::Records: return std::make_unique<LineWriter<RecordLine>>(out);
        case OutputFormat::Text: return std::make_unique<LineWriter<PacketLine>>(out);
    }
    // Reached only by a value outside the enumeration.
    return nullptr;
}

}  // namespace teleslice
