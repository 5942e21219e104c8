/*
 * Registers the two options that page-rendering commands share, and words the help for the
 * regions. When the command line is parsed, the callbacks write into the caller's RenderOptions,
 * which must therefore outlive the parse. The region help and the list of choices are both built
 * from Regions(), so they name the same regions.
 */
#include "tools/commands/render_options.h"

#include "teletext/set_designations.h"

#include <fmt/format.h>

namespace teleslice {

std::string RegionHelp() {
    std::string help;
    for (const Region& region : Regions()) {
        help += fmt::format("\n  {} ({}):", region.name, region.group);
        // The option is the three header bits as a number, and the group goes above them: group 1
        // with option 5 asks for 1 << 3 | 5 = 13 and prints as 101. Combinations without a set are
        // left out.
        for (int option = 0; option < 8; ++option)
            if (const auto set = DesignatedSet(region.group << 3 | option))
                help += fmt::format(" {}{}{}={}", option >> 2, (option >> 1) & 1, option & 1, SetName(*set));
    }
    return help;
}

namespace {

// "{west-europe,central-europe,...}".
std::string RegionChoices() {
    std::string names;
    for (const Region& region : Regions()) names += fmt::format("{}{}", names.empty() ? "" : ",", region.name);
    return "{" + names + "}";
}

}  // namespace

void AddRenderOptions(CLI::App& command, RenderOptions& options) {
    const std::string group = "Pages";
    command
        .add_option_function<std::string>(
            "--region", [&options](const std::string& value) { options.region = *RegionNamed(value); },
            "the character sets the header's bits C12-C14 choose among, where the page names none in\n"
            "an X/28 or M/29 packet (name or number; default west-europe, the Level 1 table):" +
                RegionHelp())
        // The names in braces, as a choice of names shows in --help, so that
        // the completions offer them; a group number is taken too.
        ->check(CLI::Validator(
            [](std::string& value) {
                // An empty string accepts the value. CLI11 runs this check before the option's
                // callback, which is why the callback can dereference RegionNamed without testing
                // it.
                return RegionNamed(value) ? std::string() : fmt::format("'{}' is not a region (see --help)", value);
            },
            RegionChoices()))
        ->group(group);
    command
        .add_option_function<std::string>(
            "--level",
            [&options](const std::string& value) { options.level = value == "1" ? Level::One : Level::OnePointFive; },
            "presentation level: 1.5 (default) also places the characters of X/26 packets and takes\n"
            "the character sets X/28 and M/29 packets designate; 1 shows the rows alone")
        ->check(CLI::IsMember({"1", "1.5"}))
        ->group(group);
}

}  // namespace teleslice
