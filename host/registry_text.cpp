// Registry values loaded from text, for settings files and tests.
#include "host/kernel_services.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace host {
namespace {

// Turns settings text, one "name = type:value" per line, into registry values under one key.
// LoadValuesFromFile reads the whole file and hands its text to LoadValues, which cuts it into
// lines and fields with Trim and converts numbers and bytes with ParseDword and ParseHexBytes.
// Values are gathered first and stored only after the last line has parsed, so an error leaves the
// key untouched.
std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    // Blank text must end here: substr at npos would throw.
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Takes decimal, or hex after 0x, without a sign. A bare "0x" stays decimal and fails at the x;
// value is written only on success.
bool ParseDword(std::string_view text, ULONG* value) {
    if (text.empty()) return false;
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    uint64_t result = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        else return false;
        result = result * base + digit;
        // Checked after each digit, so the 64-bit result cannot wrap however long the text is:
        // 4294967295 passes, 4294967296 is refused.
        if (result > 0xFFFFFFFFu) return false;
    }
    *value = static_cast<ULONG>(result);
    return true;
}

// Blank text is a valid empty value, but an empty item is not, so "01," fails at its end. On
// failure bytes may hold the items read so far.
bool ParseHexBytes(std::string_view text, std::vector<uint8_t>* bytes) {
    bytes->clear();
    if (Trim(text).empty()) return true;
    while (true) {
        const auto comma = text.find(',');
        const std::string_view item = Trim(text.substr(0, comma));
        ULONG value = 0;
        // Two digits at most keep the value within a byte.
        if (item.empty() || item.size() > 2 || !ParseDword(std::string("0x") + std::string(item), &value)) return false;
        bytes->push_back(static_cast<uint8_t>(value));
        if (comma == std::string_view::npos) return true;
        text.remove_prefix(comma + 1);
    }
}

}  // namespace

std::optional<std::string> KernelServices::LoadValues(std::u16string_view key, std::string_view text) {
    struct Parsed {
        std::u16string Name;
        RegistryValue Value;
    };
    std::vector<Parsed> parsed;
    size_t lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const auto end = text.find('\n');
        const std::string_view raw = text.substr(0, end);
        // The last line may lack a newline; npos + 1 would wrap to 0 and repeat that line forever.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const std::string_view line = Trim(raw);
        if (line.empty() || line.front() == '#') continue;

        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) return where + "expected 'name = type:value'";
        const std::string_view name = Trim(line.substr(0, equals));
        // Splits at the first equals sign and below at the first colon, so a value may contain
        // both. Trailing blanks of a string are lost here, those right after the colon are kept.
        const std::string_view typed = Trim(line.substr(equals + 1));
        const auto colon = typed.find(':');
        if (name.empty() || colon == std::string_view::npos) return where + "expected 'name = type:value'";
        const std::string_view type = typed.substr(0, colon);
        const std::string_view value = typed.substr(colon + 1);

        Parsed entry{Widen(name), {}};
        if (type == "dword") {
            ULONG number = 0;
            if (!ParseDword(Trim(value), &number)) return where + "'" + std::string(value) + "' is not a 32-bit number";
            entry.Value = {REG_DWORD, std::vector<uint8_t>(sizeof(number))};
            std::memcpy(entry.Value.Data.data(), &number, sizeof(number));
        } else if (type == "sz") {
            const std::u16string wide = Widen(value);
            // One extra zeroed char16_t terminates the string: two units take (2 + 1) * 2 = 6
            // bytes.
            entry.Value = {REG_SZ, std::vector<uint8_t>((wide.size() + 1) * sizeof(char16_t), 0)};
            std::memcpy(entry.Value.Data.data(), wide.data(), wide.size() * sizeof(char16_t));
        } else if (type == "hex") {
            entry.Value.Type = REG_BINARY;
            if (!ParseHexBytes(value, &entry.Value.Data)) return where + "expected bytes such as 01,02,ff";
        } else {
            return where + "unknown type '" + std::string(type) + "' (dword, sz or hex)";
        }
        parsed.push_back(std::move(entry));
    }
    for (Parsed& entry : parsed) SetValue(key, entry.Name, entry.Value.Type, std::move(entry.Value.Data));
    return std::nullopt;
}

// Binary mode may leave a carriage return at each line's end, which Trim removes. An empty file
// loads nothing and succeeds.
std::optional<std::string> KernelServices::LoadValuesFromFile(std::u16string_view key, const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return "cannot read " + file.string();
    std::ostringstream text;
    text << in.rdbuf();
    if (auto error = LoadValues(key, text.str())) return file.string() + ": " + *error;
    return std::nullopt;
}

}  // namespace host
