/*
 * Turns a list of line numbers and ranges into indices counted from the field's first line. Each
 * item marks its lines in a table with one entry per line, and the indices are read off the table
 * afterwards, so they come out ascending and without duplicates however the items are ordered or
 * overlap.
 */
#include "tools/commands/line_list.h"

#include "tools/errors.h"

#include <fmt/format.h>

#include <charconv>
#include <string_view>

namespace teleslice {

std::vector<uint32_t> ParseLineList(const std::string& text, const CaptureGeometry& g) {
    std::vector<uint32_t> indices;
    if (text.empty()) {
        for (uint32_t i = 0; i < g.lines; ++i) indices.push_back(i);
        return indices;
    }
    std::vector<bool> used(g.lines);
    std::string_view rest = text;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        // One comma goes with its item, so "7," ends cleanly after the 7, while "7,,8" leaves an
        // empty item that number refuses.
        rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
        const auto dash = item.find('-');
        const auto number = [&](std::string_view digits) {
            uint32_t value = 0;
            const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
            if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size())
                throw UsageError(fmt::format("'{}' is not a list of line numbers such as 7-22,24", text));
            return value;
        };
        const uint32_t first = number(item.substr(0, dash));
        const uint32_t last = dash == std::string_view::npos ? first : number(item.substr(dash + 1));
        if (first > last || first < g.startLine || last > g.EndLine())
            throw UsageError(fmt::format("lines {}-{} are not all within the field's lines {}-{}", first, last,
                                         g.startLine, g.EndLine()));
        for (uint32_t line = first; line <= last; ++line) used[line - g.startLine] = true;
    }
    for (uint32_t i = 0; i < g.lines; ++i)
        if (used[i]) indices.push_back(i);
    return indices;
}

}  // namespace teleslice
