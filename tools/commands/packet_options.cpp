/*
 * Declares the options of commands that read packets, and opens a PacketSource from what was
 * given. AddPacketInputOptions also notes which options concern captures only; SettingsFor lists
 * those of them the user really typed, and ResolveT42 gets that list to refuse them for T42 input.
 * With several inputs the rule is looser: PacketInputs refuses such options only when no input is
 * a capture, and the OpenPacketSource that takes an input then holds them back from the T42 ones.
 */
#include "tools/commands/packet_options.h"

#include "tools/decoding/slicing_workers.h"
#include "tools/errors.h"

#include <algorithm>
#include <cctype>

namespace teleslice {

namespace {

// Case is ignored, so T42 and t42 are the same; any other word, auto included, gives Auto. The
// cast to unsigned char is needed because std::tolower is undefined for negative values.
InputKind KindNamed(std::string name) {
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "t42") return InputKind::T42;
    if (name == "capture") return InputKind::Capture;
    return InputKind::Auto;
}

}  // namespace

// The command keeps references into options, which must therefore outlive the parsing. The use is
// stored there too, as SettingsFor reads it later.
void AddPacketInputOptions(CLI::App& command, PacketInputOptions& options, const PacketInputUse& use) {
    options.use = use;
    const std::string what = use.readsT42 ? "raw VBI capture or T42 file" : "raw VBI capture";
    // Named as the manual's synopsis names it.
    const std::string name = use.readsT42 ? "CAPTURE|FILE.t42" : "CAPTURE";
    if (use.manyInputs) {
        command.add_option(name, options.inputs,
                           std::string(use.readsT42 ? "raw VBI captures or T42 files, in any mix" : "raw VBI captures") +
                               ", one or more; - reads standard input")
            ->required();
    } else {
        command.add_option(name, options.input, what + "; - reads standard input")->required();
    }
    if (use.readsT42)
        command.add_option("--input-format", options.inputFormat, "auto (a name ending in .t42 is T42), t42 or capture")
            ->check(CLI::IsMember({"auto", "t42", "capture"}, CLI::ignore_case))
            ->capture_default_str();
    if (use.decodes) {
        command.add_flag("--all-lines", options.allLines, use.allLinesHelp);
        command.add_option("--driver-image", options.driverImage,
                           "decode through this kernel image of the driver (teleslice.sys, as the image preset\n"
                           "builds it), mapped and run in the stand-in, instead of the driver linked into\n"
                           "teleslice; only the 32-bit x86 build (preset m32) can run one");
    }
    command.add_option("--decoder", options.decoder,
                       "codec: the driver (or, with --all-lines, its slicer) decodes the capture;\n"
                       "tape: the tape decoder, for worn, band-limited recordings such as VHS tapes: every\n"
                       "teletext line of every field, 8- or 16-bit samples at any rate (see the README)")
        ->check(CLI::IsMember({"codec", "tape"}))
        ->capture_default_str();
    command.add_option("--threads", options.threads,
                       "workers a capture is decoded in: the processes --all-lines slices fields in, or the\n"
                       "threads of --decoder tape; the output the same for any number. 0 (default): one per\n"
                       "processor available, at most " +
                           std::to_string(kMaxDefaultWorkers))
        ->check(CLI::Range(0u, 256u));
    // Must come before the loop below, which can only find options the command already has.
    AddGeometryOptions(command, options.geometry, true);
    // Collects the options that make sense for captures only. An option this command did not
    // declare simply does not match. With standardForT42, --standard is left out, so giving it
    // with T42 input is not held against the user.
    for (const CLI::Option* option : command.get_options([&use](const CLI::Option* option) {
             if (use.standardForT42 && option->check_lname("standard")) return false;
             return option->get_group() == kGeometryGroup || option->check_lname("all-lines") ||
                    option->check_lname("driver-image") || option->check_lname("decoder") ||
                    option->check_lname("threads");
         }))
        options.captureOptions.push_back(option);
}

namespace {

// Options the command never declared still have their defaults here. Where T42 is not read, the
// kind is fixed to Capture whatever the input is called.
PacketSourceSettings SettingsFor(const PacketInputOptions& o, const std::string& input, unsigned packetsPerField) {
    PacketSourceSettings settings{
        .input = input,
        .kind = o.use.readsT42 ? KindNamed(o.inputFormat) : InputKind::Capture,
        .readsT42 = o.use.readsT42,
        .decodes = o.use.decodes,
        .allLines = o.allLines,
        .driverImage = o.driverImage,
        .decoder = o.decoder == "tape" ? Decoder::Tape : Decoder::Codec,
        .workers = o.threads == 0 ? DefaultSlicingWorkers() : o.threads,
        .packetsPerField = packetsPerField,
        .captureOptionsGiven = {},
    };
    // Goes by the count of uses, not by the value, so a default typed out, such as --threads 0, is
    // listed as given too.
    for (const CLI::Option* option : o.captureOptions)
        if (option->count() > 0) settings.captureOptionsGiven.push_back(option->get_name());
    // scan through the codec decodes nothing: no workers to give it.
    const bool threadsGiven = std::find(settings.captureOptionsGiven.begin(), settings.captureOptionsGiven.end(),
                                        "--threads") != settings.captureOptionsGiven.end();
    if (!o.use.decodes && settings.decoder == Decoder::Codec && threadsGiven)
        throw UsageError("--threads sets the workers of a decoder, and scan decodes nothing unless with --decoder tape");
    return settings;
}

}  // namespace

std::unique_ptr<PacketSource> OpenPacketSource(const PacketInputOptions& o, unsigned packetsPerField) {
    // The list of given capture options stays in the settings here: with a single input, any of
    // them is wrong if that input is T42.
    const PacketSourceSettings settings = SettingsFor(o, o.input, packetsPerField);
    // Refused options first: a geometry is not resolved for input that has none.
    ResolveT42(settings);
    return std::make_unique<PacketSource>(settings, ResolveGeometry(o.geometry));
}

// Checks all the inputs together, before any is opened, and returns them as given.
std::vector<std::string> PacketInputs(const PacketInputOptions& o) {
    std::optional<PacketSourceSettings> firstT42;
    bool anyCapture = false;
    unsigned standardInput = 0;
    for (const std::string& input : o.inputs) {
        PacketSourceSettings settings = SettingsFor(o, input, 1);
        standardInput += input == "-";
        const auto given = std::move(settings.captureOptionsGiven);
        // Emptied so that ResolveT42 only tells the kind of this input and has no option to refuse
        // yet; the clear makes sure of it, as a moved-from vector may hold anything.
        settings.captureOptionsGiven.clear();
        if (ResolveT42(settings)) {
            settings.captureOptionsGiven = given;
            if (!firstT42) firstT42 = settings;
        } else {
            anyCapture = true;
        }
    }
    if (standardInput > 1) throw UsageError("standard input (-) can be read once only");
    // With --rate, a capture and a T42 file pass, since the rate applies to the capture. T42 files
    // alone get here, and the first is resolved again with its list put back.
    if (!anyCapture && firstT42) ResolveT42(*firstT42);  // refuses a capture option given
    return o.inputs;
}

std::unique_ptr<PacketSource> OpenPacketSource(const PacketInputOptions& o, const std::string& input,
                                               unsigned packetsPerField) {
    PacketSourceSettings settings = SettingsFor(o, input, packetsPerField);
    const auto given = std::move(settings.captureOptionsGiven);
    settings.captureOptionsGiven.clear();
    const bool t42 = ResolveT42(settings);
    // Only a capture gets the list back; a T42 file among captures is opened as if none of those
    // options had been typed.
    if (!t42) settings.captureOptionsGiven = given;
    return std::make_unique<PacketSource>(settings, ResolveGeometry(o.geometry));
}

}  // namespace teleslice
