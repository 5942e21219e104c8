// The command line of teleslice: one subcommand per job, each with --help.
// Exit status: 0 success, 1 bad input (or output that cannot be written),
// 2 bad usage.
#include "slicer/line_slicer.h"
#include "synth/tape_channel.h"
#include "tools/commands/commands.h"
#include "tools/commands/render_options.h"
#include "tools/errors.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <exception>
#include <iostream>

using namespace teleslice;

namespace {

constexpr const char* kDescription =
    "teleslice: teletext out of raw VBI captures, sliced by the teleslice codec driver\n"
    "(loaded and driven here through a stand-in of its platform, exactly as the platform drives it).";

constexpr const char* kFooter =
    "Run 'teleslice COMMAND --help' for the options of a command.\n"
    "Exit status: 0 on success, 1 on bad input, 2 on bad usage.";

// name: as the manual's synopsis names the argument.
void AddInput(CLI::App& command, std::string& input, const char* name, const char* what) {
    // A name without leading dashes makes this a positional argument, so the input is given by its
    // place and not by a flag. required() has a missing one refused during parsing, before any job
    // starts.
    command.add_option(name, input, std::string(what) + "; - reads standard input")->required();
}

// "mild (noise 2 levels, wander 0.15 sample), ...": what each severity sets.
std::string SeverityHelp() {
    // The figures are taken from TapePreset each time the program starts, so the help follows a
    // changed preset without an edit here. Only entries after the first put a separator before
    // themselves, which leaves none at either end.
    std::string help;
    for (const auto severity : {synth::TapeSeverity::Mild, synth::TapeSeverity::Heavy, synth::TapeSeverity::Severe}) {
        const synth::TapeChannel c = synth::TapePreset(severity);
        help += fmt::format("{}{}: noise {} levels, wander {} sample, gain drift {}, offset drift {} levels",
                            help.empty() ? "" : ";\n", synth::TapeSeverityName(severity), c.noiseLevels,
                            c.wanderSamples, c.gainDrift, c.offsetDriftLevels);
    }
    return help;
}

}  // namespace

// main works in four stages: it declares the commands and binds their options to local structs,
// checks the first word, lets the parser fill the structs, then converts the values it kept as
// text and runs the chosen job. Every return gives one of the three statuses that kFooter lists.
int main(int argc, char** argv) {
    CLI::App app(kDescription, "teleslice");
    app.set_version_flag("--version", std::string("teleslice ") + TELESLICE_VERSION);
    // This asks for exactly one command, so just one of the Run calls at the end of main is made.
    app.require_subcommand(1);
    // A subcommand copies its parent's footer when it is created, so this has to come before the
    // add_subcommand calls. The compose command later replaces its copy with the notation it
    // reads.
    app.footer(kFooter);

    // The parser keeps references to these fields and writes to them in app.parse, so each options
    // struct must live until that call is over. Being locals of main, they do.
    DecodeOptions decode;
    CLI::App* decodeCommand = app.add_subcommand(
        "decode",
        "Decode a raw VBI capture through the driver and write the teletext that comes out.\n"
        "The driver is loaded, initialised and both streams opened for the capture's geometry; a read\n"
        "waits on the output stream at all times, and every field goes to the input stream with its\n"
        "frame information. A summary goes to standard error.");
    // capture_default_str puts into the help the value the variable holds at this moment, so a
    // default has to be set before the option is declared.
    decodeCommand->add_option("-o,--output", decode.output, "where the output goes; - is standard output")
        ->capture_default_str();
    // The format is held as text while parsing, since the parser compares names; it becomes the
    // enum value in decode.format only after app.parse.
    std::string format = "t42";
    std::vector<std::string> formatNames;
    // The accepted names come from the same table that is searched after parsing, so a format
    // added there is at once accepted here. Only the help text below has to be extended by hand.
    for (const auto& [name, value] : OutputFormatNames()) formatNames.push_back(name);
    decodeCommand
        ->add_option("--format", format,
                     "t42: the 42 packet bytes of every record, nothing else;\n"
                     "samples: every completed 872-byte output buffer, as the consumer received it;\n"
                     "records: one line per record: field, line, field flags, the 42 bytes in hex;\n"
                     "text: one readable line per packet.\n"
                     "With --decoder tape, samples are built from its packets as the driver lays them out,\n"
                     "records end in one character a byte, '.' trusted or '?' doubtful, and text lines of\n"
                     "packets with doubtful bytes end in 'doubtful bytes: ' and their indexes, 0 to 41")
        ->check(CLI::IsMember(formatNames, CLI::ignore_case))
        ->capture_default_str();
    // The two numbers in this help are built from the schedule's own constants, so they stay right
    // if the schedule is tuned. Settings not named in the braces keep the defaults of their
    // struct.
    AddPacketInputOptions(*decodeCommand, decode.input,
                          {.readsT42 = false,
                           .decodes = true,
                           .allLinesHelp = "archival mode: slice every line of every field directly, without the "
                                           "driver's\nline schedule (which skips the first " +
                                           std::to_string(kScheduleAfterReset) +
                                           " fields and probes idle lines only every\n" +
                                           std::to_string(kProbeInterval) +
                                           " fields); this is not what the driver does"});

    ScanOptions scan;
    CLI::App* scanCommand = app.add_subcommand(
        "scan",
        "Find where each line's clock run-in starts (median over the fields), how often a run-in was\n"
        "seen, whether the codec would find it there, and the --shift that brings it where it looks.");
    AddPacketInputOptions(*scanCommand, scan.input, {.readsT42 = false, .decodes = false});

    SynthOptions synth;
    CLI::App* synthCommand = app.add_subcommand(
        "synth",
        "Draw the packets of a T42 file as a raw VBI capture, one packet per teletext line, fields\n"
        "filled in order, for test captures of your own.");
    AddInput(*synthCommand, synth.input, "PACKETS.t42", "T42 file of packets");
    // Unlike decode's -o this has no default: the user must name a file, or ask for standard
    // output with \"-\".
    synthCommand->add_option("-o,--output", synth.output, "the capture to write; - is standard output")->required();
    AddGeometryOptions(*synthCommand, synth.geometry, false);
    // A group is only a heading in the help. Options are listed together when they carry exactly
    // the same string, hence one variable for all of them.
    const std::string signal = "Signal";
    // The default depends on the sampling rate, so it is told in words; capture_default_str could
    // show only one fixed value.
    synthCommand->add_option("--run-in-start", synth.runInStart,
                             "sample at which each line's clock run-in starts (default 150, 20 at 27 MHz)")
        ->group(signal);
    synthCommand->add_option("--black-level", synth.blackLevel, "level of 0 bits and blank lines")
        ->capture_default_str()->group(signal);
    synthCommand->add_option("--white-level", synth.whiteLevel, "level of 1 bits")->capture_default_str()->group(signal);
    synthCommand->add_option("--noise", synth.noise, "standard deviation of Gaussian noise, in levels")
        ->capture_default_str()->group(signal);
    synthCommand->add_option("--rise-time", synth.riseTime, "samples an edge takes (raised cosine); 0: ideal edges")
        ->capture_default_str()->group(signal);
    synthCommand->add_option("--seed", synth.seed, "of the noise: the same seed gives the same capture")
        ->capture_default_str()->group(signal);
    synthCommand->add_option("--repeat", synth.repeat, "send the packets this many times over")
        ->capture_default_str()->group(signal);
    // Here too the default is not one value but follows from the preset, so the text describes it.
    synthCommand->add_option("--teletext-lines", synth.teletextLines,
                             "line numbers that carry packets, such as 7-22 (default: every line, or the\n"
                             "preset's teletext lines: 6-22 of tbc)")
        ->group(signal);
    // In main this preset serves the help texts alone. A number printed from it stands for all
    // severities, so it holds only while the presets agree on that value; the wander and the two
    // drifts differ between them and therefore say \"by severity\", with their figures listed
    // under --severity.
    const synth::TapeChannel tapeDefaults = synth::TapePreset(synth::TapeSeverity::Mild);
    // The two levels are filled in from the preset, but the run-in position and the sampling rate
    // are plain text and must be edited by hand if the preset changes. The names are matched
    // exactly, without ignore_case, so \"VHS\" is refused, unlike \"T42\" for decode's --format.
    synthCommand->add_option("--channel", synth.channel,
                             fmt::format("clean: the edges above; vhs: a played-back VHS recording, set by --severity\n"
                                         "and the options of its group; its levels are {} and {} and its run-in starts\n"
                                         "near sample 100 at 35,468,950 Hz unless the options above say otherwise",
                                         tapeDefaults.blackLevel, tapeDefaults.whiteLevel))
        ->check(CLI::IsMember({"clean", "vhs"}))->capture_default_str()->group(signal);
    const std::string tape = "Tape channel (--channel vhs; each value changes the severity's)";
    // The three accepted words are written out here, while SeverityHelp walks the enum values. A
    // new severity has to be added in both places, or it is explained but refused, or accepted but
    // not explained.
    synthCommand->add_option("--severity", synth.severity,
                             SeverityHelp())
        ->check(CLI::IsMember({"mild", "heavy", "severe"}))->capture_default_str()->group(tape);
    synthCommand->add_option("--bandwidth", synth.bandwidth,
                             fmt::format("MHz: -3 dB frequency of the luminance low-pass ({}; 0: none)", tapeDefaults.bandwidthMHz))->group(tape);
    synthCommand->add_option("--poles", synth.poles, fmt::format("order of that low-pass, a Butterworth ({})", tapeDefaults.poles))->group(tape);
    // By the rule in this text, a sharpening of 0.2 makes a step from level 0 to 100 dip to -10
    // just before it and overshoot to 110 just after.
    synthCommand->add_option("--sharpening", synth.sharpening,
                             fmt::format("fraction: the player's sharpening; a step dips by half of it before and\n"
                             "overshoots by half of it after ({})", tapeDefaults.peaking))->group(tape);
    synthCommand->add_option("--sharpening-delay", synth.sharpeningDelay,
                             fmt::format("ns from a step to its dip and overshoot ({})", tapeDefaults.peakingDelayNs))->group(tape);
    synthCommand->add_option("--echo", synth.echo,
                             fmt::format("fraction: extra smear between bits, a delayed copy of the signal ({})", tapeDefaults.echo))->group(tape);
    synthCommand->add_option("--echo-delay", synth.echoDelay, fmt::format("ns after the signal its echo comes ({})", tapeDefaults.echoDelayNs))->group(tape);
    synthCommand->add_option("--fall-slowdown", synth.fallSlowdown,
                             fmt::format("fraction: how much slower falling edges are than rising ones ({})", tapeDefaults.fallSlowdown))->group(tape);
    // With N = 0.2, mid grey u = 0.5 becomes 0.5 + 0.2 * 0.5 * 0.5 = 0.55, while black (0) and
    // white (1) stay where they are, since one of the two factors is then zero.
    synthCommand->add_option("--non-linearity", synth.nonLinearity,
                             fmt::format("fraction: a level u (0 black, 1 white) becomes u + N u (1 - u) ({})", tapeDefaults.nonLinearity))->group(tape);
    synthCommand->add_option("--wander", synth.wander,
                             "samples: largest timing offset along a line, the timebase wander (by severity)")->group(tape);
    synthCommand->add_option("--wander-period", synth.wanderPeriod, fmt::format("samples: typical period of the wander ({})", tapeDefaults.wanderPeriodSamples))
        ->group(tape);
    // With a start of 100 and a jitter of 3, for example, run-ins begin between samples 97 and
    // 103.
    synthCommand->add_option("--start-jitter", synth.startJitter,
                             fmt::format("samples: each line's run-in starts within this of --run-in-start ({})", tapeDefaults.startJitterSamples))->group(tape);
    synthCommand->add_option("--gain-drift", synth.gainDrift,
                             "fraction: standard deviation of each line's gain (by severity)")->group(tape);
    synthCommand->add_option("--offset-drift", synth.offsetDrift,
                             "levels: standard deviation of each line's offset (by severity)")->group(tape);
    synthCommand->add_option("--clip", synth.clip, fmt::format("level below which the tape clips black ({})", tapeDefaults.clipLevel))->group(tape);
    synthCommand->add_option("--video-lines", synth.videoLines,
                             "line numbers drawn with video-like content instead of blanking, such as 23-30")
        ->group(tape);

    PagesOptions pages;
    CLI::App* pagesCommand = app.add_subcommand(
        "pages",
        "Assemble teletext pages (header and rows 1 to 24, per magazine) from captures, decoded\n"
        "through the driver, or from T42 files, and print each as 40 x 25 characters or write HTML or\n"
        "TTI files. Several inputs are read one after the other; with --squash they are recordings of\n"
        "one service, voted into one clean transmission of each subpage as squash does.");
    // The option is kept in a variable because --html has to name it as one it cannot be combined
    // with.
    CLI::Option* pagesOutput =
        pagesCommand->add_option("-o,--output", pages.output,
                                 "where the text goes; - is standard output; with --format tti, a directory")
            ->capture_default_str();
    pagesCommand->add_option("--page", pages.page, "only this page, such as 100 (every subcode of it)")
        ->type_name("PAGE");
    // excludes works in both directions and looks at what was given on the command line, not at
    // values: the default \"-\" of -o does not clash with --html, but an explicit \"-o -\" does.
    CLI::Option* pagesHtml =
        pagesCommand
            ->add_option("--html", pages.htmlDirectory,
                         "write each page as an HTML file into this directory, with index.html, instead of the\n"
                         "text; with --squash, cells the vote left doubtful are outlined, and their title\n"
                         "says how sure it was")
            ->excludes(pagesOutput);
    // Like decode's format, this is held as text until parsing is over. Since it excludes --html,
    // even \"--format text\" beside --html is refused, while the default alone is not.
    std::string pagesFormat = "text";
    pagesCommand
        ->add_option("--format", pagesFormat,
                     "text: 40 x 25 characters a page;\n"
                     "tti: one file a subpage in the line-based format of teletext editors and inserters\n"
                     "(P100-0000.tti) in the directory -o names")
        ->check(CLI::IsMember({"text", "tti"}, CLI::ignore_case))
        ->excludes(pagesHtml)
        ->capture_default_str();
    // The flag's option is handed to AddSquashOptions below, so that the voting settings can be
    // tied to it. The squash command passes no such option, since voting is all it does.
    CLI::Option* pagesSquash = pagesCommand->add_flag(
        "--squash", pages.squash, "vote the pages out of every transmission in every input, as squash does (see its --help)");
    AddSquashOptions(*pagesCommand, pages.squashSettings, pagesSquash);
    AddRenderOptions(*pagesCommand, pages.render);
    AddPacketInputOptions(*pagesCommand, pages.input, {.manyInputs = true});

    SubtitlesOptions subtitles;
    CLI::App* subtitlesCommand = app.add_subcommand(
        "subtitles",
        "Write the subtitles of a teletext page, from captures decoded through the driver or from T42\n"
        "files (several are read one after the other, their fields counted on), as SubRip (.srt) or\n"
        "WebVTT (.vtt). Each change of what the page shows is one cue,\n"
        "from the field its rows appeared in to the field they were erased or replaced in; times are\n"
        "field numbers at the video standard's field rate (50 per second for 625 lines, 59.94 for 525).\n"
        "On a subtitle page only boxed text shows; its rows are joined top to bottom.");
    subtitlesCommand->add_option("-o,--output", subtitles.output, "the subtitle file to write; - is standard output")
        ->required();
    subtitlesCommand
        ->add_option("--page", subtitles.page,
                     "the page, such as 888; auto: every page whose header has the subtitle bit, each to its\n"
                     "own file (OUT-888.srt) when there are several")
        ->type_name("PAGE")
        ->capture_default_str();
    // The check runs only on a value that was given, so leaving the option out passes it and the
    // choice falls to the output's extension. The text is not put in lower case in main, unlike
    // the formats of decode and pages: RunSubtitles receives it as typed, \"SRT\" included.
    subtitlesCommand
        ->add_option("--format", subtitles.format,
                     "srt or vtt (WebVTT, colours as its colour classes); default: by the output's extension")
        ->check(CLI::IsMember({"srt", "vtt"}, CLI::ignore_case));
    // With N = 18, packets 0 to 17 count as field 0 and packet 18 opens field 1. Packet 900 then
    // falls in field 50, which is one second into the recording at 50 fields per second.
    subtitlesCommand
        ->add_option("--packets-per-field", subtitles.packetsPerField,
                     "T42 input, which has no field numbers: packet k counts as sent in field k / N\n"
                     "(18: one packet on each of lines 5-22, as synth draws them)")
        ->capture_default_str();
    CLI::Option* subtitlesSquash =
        subtitlesCommand->add_flag("--squash", subtitles.squash,
                                   "vote each transmission's text out of every input, as squash does (see its --help);\n"
                                   "the times are the first input's");
    AddSquashOptions(*subtitlesCommand, subtitles.squashSettings, subtitlesSquash);
    AddRenderOptions(*subtitlesCommand, subtitles.render);
    // Cue times need a field rate, and a T42 file holds packets and nothing else, so here the
    // video standard matters for T42 input too.
    AddPacketInputOptions(*subtitlesCommand, subtitles.input, {.standardForT42 = true, .manyInputs = true});

    SquashCommandOptions squash;
    CLI::App* squashCommand = app.add_subcommand(
        "squash",
        "Vote one clean transmission of every subpage out of all its transmissions, in one or many\n"
        "captures and T42 files of one service (a service sends each page again and again, and a worn\n"
        "recording damages each copy somewhere else). Transmissions group by magazine, page, subcode\n"
        "and likeness of their text; each byte of each row is voted, weighed by the decoder's\n"
        "reliability where it gives one, else by its Hamming or parity check, so a byte that fails its\n"
        "check loses to any copy that passes. Rows only some copies carry come from those; the header's\n"
        "clock from the latest header. The result is one T42 transmission per subpage, header first,\n"
        "for pages, subtitles and other tools; a summary per subpage goes to standard error.");
    squashCommand->add_option("-o,--output", squash.output, "the T42 file to write; - is standard output")
        ->required();
    AddSquashOptions(*squashCommand, squash.squash);
    AddPacketInputOptions(*squashCommand, squash.input, {.manyInputs = true});

    ComposeOptions compose;
    CLI::App* composeCommand = app.add_subcommand(
        "compose",
        "Turn pages written as text into a T42 file (the bundled sample's pages, its pages.txt,\n"
        "are made this way).");
    // This replaces the footer inherited from app, so the exit statuses are not repeated in
    // compose's help. For the filler statement: at 18 packets a field, \"filler 90\" lasts 5
    // fields, which is 0.1 second at 50 fields a second.
    composeCommand->footer(
        "The notation, one statement a line ('#' starts a comment):\n"
        "  page 100                      starts a page: magazine 1, page 00 (hex)\n"
        "  subcode 0001                  optional, hex\n"
        "  control erase update          optional: erase newsflash subtitle suppress-header\n"
        "                                update interrupted inhibit serial\n"
        "  language german               optional, before the header and rows: the page's character\n"
        "                                set (english, german, swedish, italian, french, portuguese,\n"
        "                                czech, polish, turkish, croatian, rumanian, estonian, lettish,\n"
        "                                serbian, russian, ukrainian, greek, hebrew, arabic): its bits\n"
        "                                C12-C14 and, outside the Level 1 table, an X/28/0 packet\n"
        "  national 110                  optional: C12, C13 and C14 alone\n"
        "  designation 20 [01]           optional: an X/28/0 packet designating the default G0 and G2\n"
        "                                sets (and the second G0 set), 7-bit codes in hex\n"
        "  header TELESLICE 100 ...      the header's 32 characters\n"
        "  row 1 {yellow}Some text       a row, 1 to 24: 40 characters\n"
        "  link red 101                  a link of the page (X/27/0): red, green, yellow, cyan, fifth or\n"
        "                                index; 101/0003 names one subpage\n"
        "  filler 90                     90 time-filling headers of the latest page's magazine\n"
        "                                (synth draws 18 packets in a field)\n"
        "  filler 1.5s                   as many as fill 1.5 seconds of 625-line fields (50 a second)\n"
        "  broadcast 1                   starts a packet 8/30 (format 1 or 2), sent where it stands:\n"
        "  initial-page 100              optional\n"
        "  network 7E57                  the NI (format 1) or CNI (format 2), hex\n"
        "  time 2025-12-23 18:50:00 +01:00   format 1: UTC date and time, and the local offset\n"
        "  status TELESLICE sample       the status display's 20 characters\n"
        "The text after 'header ' or 'row N ' is the row itself, spaces included, padded with spaces.\n"
        "Characters are those of the page's set (English by default: £ # ½ ← ■ ...); block sextants\n"
        "(U+1FB00-1FB3B, ▌ ▐ █) stand for the mosaic with the same cells. A character the set lacks is\n"
        "placed by an X/26 packet (Level 1.5): a letter with a diacritical mark (é, or e followed by a\n"
        "combining mark) as the letter with the mark over it, a character of the supplementary set\n"
        "(½ « ° ♪ Æ Ł ...) or @ over a space. Ș ș Ț ț (comma below, which teletext lacks) are sent\n"
        "as Ş ş Ţ ţ (cedilla), as the Rumanian set has them. {name} is a spacing attribute: red ... white,\n"
        "mosaic-red ... mosaic-white, flash, steady, start-box, end-box, normal-size, double-height,\n"
        "double-width, double-size, conceal, contiguous, separated, black-background, new-background,\n"
        "hold, release, esc; {xHH} is the character with code HH, 00 to 7F (sent, like every code,\n"
        "with its parity bit). Each magazine used ends with a time-filling header.");
    AddInput(*composeCommand, compose.input, "PAGES.txt", "pages written as text");
    composeCommand->add_option("-o,--output", compose.output, "the T42 file to write; - is standard output")
        ->required();

    // A word where the command goes that names none: say so, rather than
    // that a command is missing.
    if (argc > 1 && argv[1][0] != '-') {
        // Only the first argument is looked at, and one starting with a dash, such as --version,
        // is left to the parser. An empty argument has no dash either, so it is reported here as
        // an unknown command.
        std::vector<std::string> names;
        // The empty filter asks for every declared command, in order of declaration. Without an
        // argument the call would return only those already parsed, which before app.parse are
        // none.
        for (const CLI::App* command : app.get_subcommands({})) names.push_back(command->get_name());
        if (std::find(names.begin(), names.end(), argv[1]) == names.end()) {
            fmt::print(stderr, "teleslice: '{}' is not a command; the commands are {}\nRun with --help for more information.\n",
                       argv[1], fmt::join(names, ", "));
            return kExitBadUsage;
        }
    }

    try {
        // Help and version requests also leave this call by an exception, one whose exit code is
        // Success. The handler therefore has to look at the code before it treats the exception as
        // a mistake.
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        // A mistake is reported as every message is, after the program's
        // name; help and version are printed as the parser prints them.
        if (error.get_exit_code() != static_cast<int>(CLI::ExitCodes::Success)) {
            // what() gives read-only text, so the letter is changed in a copy. A message that
            // begins with an option's dashes fails the isupper test and stays as it is.
            std::string message = error.what();
            // "The following argument ...": lower case after the name, but not "CAPTURE is required".
            if (message.size() > 1 && std::isupper(static_cast<unsigned char>(message[0])) &&
                std::islower(static_cast<unsigned char>(message[1])))
                message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
            fmt::print(stderr, "teleslice: {}\nRun with --help for more information.\n", message);
            // The parser's own error code is dropped, so that each kind of parsing mistake ends
            // with the one status the help promises.
            return kExitBadUsage;
        }
        // This prints the requested text; its return value is not needed, as only the Success case
        // gets here.
        app.exit(error);
        // Help and version went to standard output, which may have refused them.
        std::cout.flush();
        // Without the flush before this test, the text could still be sitting in the stream's
        // buffer, and a full disk would show only after the status had been decided.
        if (!std::cout) {
            fmt::print(stderr, "teleslice: cannot write standard output\n");
            return kExitBadInput;
        }
        return kExitSuccess;
    }

    // The checks above admit only these names, in any case.
    const auto lower = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return text;
    };
    // at() throws for a missing key, and this line lies outside both try blocks, so the keys of
    // the table must be in lower case to match what lower() returns. The parser's check does not
    // alter the text, so \"T42\" arrives here as typed.
    decode.format = OutputFormatNames().at(lower(format));
    // Comparing with one name is enough, because the check let through only \"text\" and \"tti\".
    pages.format = lower(pagesFormat) == "tti" ? PagesFormat::Tti : PagesFormat::Text;
    // Comparing values could not tell an option left out from one given with its default value, so
    // the count is recorded. It matters for --channel vhs, whose own levels apply unless the user
    // set them explicitly.
    synth.noiseGiven = synthCommand->count("--noise") > 0;
    synth.blackLevelGiven = synthCommand->count("--black-level") > 0;
    synth.whiteLevelGiven = synthCommand->count("--white-level") > 0;
    synth.riseTimeGiven = synthCommand->count("--rise-time") > 0;

    try {
        // A command converts to true once the parser has met it on the command line. The jobs run
        // inside this try block so that whatever they throw is turned into a message and a status
        // below.
        if (*decodeCommand) RunDecode(decode);
        if (*scanCommand) RunScan(scan);
        if (*synthCommand) RunSynth(synth);
        if (*pagesCommand) RunPages(pages);
        if (*subtitlesCommand) RunSubtitles(subtitles);
        if (*squashCommand) RunSquash(squash);
        if (*composeCommand) RunCompose(compose);
    } catch (const UsageError& error) {
        // Some mistakes of usage show only once a job runs, such as binary output bound for a
        // terminal, which RefuseBinaryOnTerminal reports. They get the same hint and status as
        // those the parser finds.
        fmt::print(stderr, "teleslice: {}\nRun with --help for more information.\n", error.what());
        return kExitBadUsage;
    } catch (const InputError& error) {
        // Failed output lands here as well, since OutputFile throws InputError too. There is no
        // hint to --help, as the options themselves were accepted.
        fmt::print(stderr, "teleslice: {}\n", error.what());
        return kExitBadInput;
    } catch (const std::bad_alloc&) {
        // Handlers are tried from top to bottom, and bad_alloc derives from std::exception, so
        // this one has to stay above the general handler to be reached.
        fmt::print(stderr, "teleslice: out of memory\n");
        return kExitBadInput;
    } catch (const std::exception& error) {
        // Nothing should get here; if something does, it is reported, not a crash.
        fmt::print(stderr, "teleslice: internal error: {}\n", error.what());
        return kExitBadInput;
    }
    // A job reports failure only by throwing: whatever returns normally counts as success, so a
    // new command must throw UsageError or InputError to give another status.
    return kExitSuccess;
}
