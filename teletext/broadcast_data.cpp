// Packet 8/30 decoded and encoded byte by byte: both formats' layouts, the
// NI's and CNI's bit orders, the date (Modified Julian Date) and time
// digits, and their text.
#include "teletext/broadcast_data.h"

#include "teletext/character_sets.h"
#include "teletext/utf8.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

namespace teleslice {

namespace {

// Packet bytes after the address: the designation code (Hamming 8/4; 0 and
// 1 are format 1, 2 and 3 format 2), the initial page (six bytes), thirteen
// bytes that differ between the formats, and the status display.
constexpr size_t kDesignationByte = 2;
constexpr size_t kInitialPageByte = 3;
constexpr size_t kFormatDataByte = 9;
constexpr size_t kStatusByte = 22;
static_assert(kStatusByte + kStatusColumns == kPacketBytes, "the status display ends the packet");

// Format 1: the NI in two bytes, most significant bit sent first, so each
// byte arrives bit-reversed; the offset byte (bits 2-6 half hours, bit 7 set
// west of Greenwich, bits 1 and 8 sent as 1); the Modified Julian Date in
// five decimal digits and UTC in six, each digit sent plus one, the first
// digit alone in the low half of its byte.
constexpr size_t kNetworkByte = 9;
constexpr size_t kOffsetByte = 11;
constexpr size_t kDateByte = 12;
constexpr size_t kTimeByte = 15;
constexpr uint8_t kOffsetReservedBits = 0x81;
constexpr uint8_t kOffsetWest = 0x40;

// Format 2: thirteen Hamming 8/4 nibbles of programme delivery data, each
// sent most significant bit first. The CNI's 16 bits are spread over five
// of them, the programme label filling the bits between, in this order:
// nibble 2 bits 15-12; nibble 3 (its first two) bits 7-6; nibble 8 (its
// last two) bits 11-10; nibble 9 bits 9, 8, 5, 4; nibble 10 bits 3-0. So
// read, the CNI is the code as the networks register it.
constexpr size_t kFormat2Nibbles = 13;

constexpr int32_t kUnixEpochMjd = 40587;  // 1 January 1970

uint8_t ReverseBits(uint8_t byte) {
    uint8_t out = 0;
    for (int i = 0; i < 8; ++i)
        if (byte & (1 << i)) out |= static_cast<uint8_t>(0x80 >> i);
    return out;
}

uint8_t ReverseNibble(uint8_t nibble) { return static_cast<uint8_t>(ReverseBits(nibble) >> 4); }

// Digits sent plus one: 1 to 10 stand for 0 to 9, anything else is damage.
std::optional<int> Digit(unsigned nibble) {
    if (nibble < 1 || nibble > 10) return std::nullopt;
    return static_cast<int>(nibble) - 1;
}

std::optional<BroadcastTime> DecodeTime(const Packet& p) {
    // Five digits of the date, the first alone in the low half of its byte,
    // then two each of hours, minutes and seconds.
    std::array<unsigned, 11> nibbles{};
    nibbles[0] = p[kDateByte] & 0xFu;
    for (size_t i = 1; i < nibbles.size(); ++i) {
        const uint8_t byte = p[kDateByte + (i + 1) / 2];
        nibbles[i] = i % 2 == 1 ? byte >> 4u : byte & 0xFu;
    }
    std::array<int, 11> d{};
    for (size_t i = 0; i < nibbles.size(); ++i) {
        const auto digit = Digit(nibbles[i]);
        if (!digit) return std::nullopt;
        d[i] = *digit;
    }
    BroadcastTime time{
        .modifiedJulianDate = d[0] * 10000 + d[1] * 1000 + d[2] * 100 + d[3] * 10 + d[4],
        .hour = d[5] * 10 + d[6],
        .minute = d[7] * 10 + d[8],
        .second = d[9] * 10 + d[10],
    };
    if (time.hour > 23 || time.minute > 59 || time.second > 59) return std::nullopt;
    const uint8_t offset = p[kOffsetByte];
    time.offsetHalfHours = (offset >> 1) & 0x1F;
    if (offset & kOffsetWest) time.offsetHalfHours = -time.offsetHalfHours;
    return time;
}

void EncodeTime(Packet& p, const BroadcastTime& t) {
    const auto plusOne = [](int value, int digits) {
        unsigned out = 0;
        for (int i = 0; i < digits; ++i) {
            out |= static_cast<unsigned>(value % 10 + 1) << (4 * i);
            value /= 10;
        }
        return out;
    };
    const unsigned date = plusOne(t.modifiedJulianDate, 5);
    p[kDateByte] = static_cast<uint8_t>(date >> 16);
    p[kDateByte + 1] = static_cast<uint8_t>(date >> 8);
    p[kDateByte + 2] = static_cast<uint8_t>(date);
    const std::array<int, 3> parts = {t.hour, t.minute, t.second};
    for (size_t i = 0; i < parts.size(); ++i) p[kTimeByte + i] = static_cast<uint8_t>(plusOne(parts[i], 2));
    const int halfHours = std::abs(t.offsetHalfHours) & 0x1F;
    p[kOffsetByte] = static_cast<uint8_t>(kOffsetReservedBits | halfHours << 1 | (t.offsetHalfHours < 0 ? kOffsetWest : 0));
}

std::string StatusText(const std::array<uint8_t, kStatusColumns>& status) {
    std::string text;
    for (const uint8_t byte : status) AppendUtf8(text, HasOddParity(byte) ? G0Character(byte & 0x7F) : U'\uFFFD');
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string OffsetText(int halfHours) {
    const int minutes = std::abs(halfHours) * 30;
    return fmt::format("{}{:02}:{:02}", halfHours < 0 ? '-' : '+', minutes / 60, minutes % 60);
}

}  // namespace

bool IsBroadcastPacket(const PacketAddress& address) {
    return address.magazine == kBroadcastMagazine && address.row == kBroadcastRow;
}

std::optional<BroadcastData> DecodeBroadcastData(const Packet& p, HammingCounts* counts) {
    const auto address = DecodeAddress(p, counts);
    if (!address || !IsBroadcastPacket(*address)) return std::nullopt;
    const auto designation = DecodeHamming84(p[kDesignationByte], counts);
    if (!designation || *designation > 3) return std::nullopt;
    BroadcastData data;
    data.format = *designation < 2 ? 1 : 2;
    const auto initial =
        DecodePageAddress(std::span(p).subspan(kInitialPageByte).first<kPageAddressBytes>(), kBroadcastMagazine, counts);
    if (initial && !IsNoPage(*initial)) data.initialPage = initial;
    if (data.format == 1) {
        data.network = static_cast<uint16_t>(ReverseBits(p[kNetworkByte]) << 8 | ReverseBits(p[kNetworkByte + 1]));
        data.time = DecodeTime(p);
    } else {
        std::array<uint8_t, kFormat2Nibbles> b{};
        bool whole = true;
        for (const size_t i : {2, 3, 8, 9, 10}) {
            const auto nibble = DecodeHamming84(p[kFormatDataByte + i], counts);
            whole = whole && nibble.has_value();
            b[i] = ReverseNibble(nibble.value_or(0));
        }
        if (whole)
            data.network = static_cast<uint16_t>(b[2] << 12 | (b[8] & 0x3) << 10 | (b[9] >> 2) << 8 | (b[3] >> 2) << 6 |
                                                 (b[9] & 0x3) << 4 | b[10]);
    }
    std::copy_n(p.begin() + kStatusByte, kStatusColumns, data.status.begin());
    return data;
}

Packet EncodeBroadcastData(const BroadcastData& data) {
    Packet p{};
    p[0] = kHamming84Encode[(kBroadcastMagazine & 0x7) | (kBroadcastRow & 0x1) << 3];
    p[1] = kHamming84Encode[(kBroadcastRow >> 1) & 0xF];
    p[kDesignationByte] = kHamming84Encode[data.format == 2 ? 2 : 0];
    const auto initial = EncodePageAddress(data.initialPage.value_or(PageAddress{}), kBroadcastMagazine);
    std::copy(initial.begin(), initial.end(), p.begin() + kInitialPageByte);
    const uint16_t network = data.network.value_or(0);
    if (data.format == 2) {
        std::array<uint8_t, kFormat2Nibbles> b{};
        b[2] = static_cast<uint8_t>(network >> 12);
        b[3] = static_cast<uint8_t>(((network >> 6) & 0x3) << 2);
        b[8] = static_cast<uint8_t>((network >> 10) & 0x3);
        b[9] = static_cast<uint8_t>(((network >> 8) & 0x3) << 2 | ((network >> 4) & 0x3));
        b[10] = static_cast<uint8_t>(network & 0xF);
        for (size_t i = 0; i < b.size(); ++i) p[kFormatDataByte + i] = kHamming84Encode[ReverseNibble(b[i])];
    } else {
        p[kNetworkByte] = ReverseBits(static_cast<uint8_t>(network >> 8));
        p[kNetworkByte + 1] = ReverseBits(static_cast<uint8_t>(network));
        EncodeTime(p, data.time.value_or(BroadcastTime{}));
        // The four bytes after the time are not used; sent as Hamming-coded zeros.
        for (size_t i = kTimeByte + 3; i < kStatusByte; ++i) p[i] = kHamming84Encode[0];
    }
    for (size_t i = 0; i < kStatusColumns; ++i) p[kStatusByte + i] = WithOddParity(data.status[i]);
    return p;
}

// Days from civil dates and back, in the proleptic Gregorian calendar, by
// eras of 400 years (146097 days) counted from 1 March so that the leap day
// ends the year.
int32_t ModifiedJulianDay(const CivilDate& date) {
    const int y = date.year - (date.month <= 2);
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yearOfEra = y - era * 400;
    const int dayOfYear = (153 * (date.month + (date.month > 2 ? -3 : 9)) + 2) / 5 + date.day - 1;
    const int dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468 + kUnixEpochMjd;
}

CivilDate DateOfModifiedJulianDay(int32_t mjd) {
    const int32_t z = mjd - kUnixEpochMjd + 719468;
    const int32_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int dayOfEra = z - era * 146097;
    const int yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int mp = (5 * dayOfYear + 2) / 153;
    const int day = dayOfYear - (153 * mp + 2) / 5 + 1;
    const int month = mp < 10 ? mp + 3 : mp - 9;
    return {static_cast<int>(yearOfEra + era * 400 + (month <= 2)), month, day};
}

std::string BroadcastTimeText(const BroadcastTime& t) {
    const CivilDate date = DateOfModifiedJulianDay(t.modifiedJulianDate);
    const int utcSeconds = t.hour * 3600 + t.minute * 60 + t.second;
    const int localSeconds = ((utcSeconds + t.offsetHalfHours * 1800) % 86400 + 86400) % 86400;
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02} UTC, local time {:02}:{:02}:{:02} ({})", date.year,
                       date.month, date.day, t.hour, t.minute, t.second, localSeconds / 3600, localSeconds / 60 % 60,
                       localSeconds % 60, OffsetText(t.offsetHalfHours));
}

std::string BroadcastDataText(const BroadcastData& data) {
    std::string text = fmt::format("format {}", data.format);
    const char* code = data.format == 1 ? "NI" : "CNI";
    text += data.network ? fmt::format(", {} {:04X}", code, *data.network) : fmt::format(", {} unreadable", code);
    if (data.initialPage) text += ", initial page " + PageAddressText(*data.initialPage);
    if (data.format == 1) text += data.time ? ", " + BroadcastTimeText(*data.time) : ", time unreadable";
    std::string status;
    for (const uint8_t byte : data.status) AppendUtf8(status, HasOddParity(byte) ? G0Character(byte & 0x7F) : U'\uFFFD');
    return text + ", status |" + status + "|";
}

void BroadcastDataCollector::Add(const Packet& packet) {
    const auto address = DecodeAddress(packet);
    if (!address || !IsBroadcastPacket(*address)) return;
    ++packets_;
    const auto data = DecodeBroadcastData(packet);
    if (!data) {
        ++unreadable_;
        return;
    }
    if (data->network) ++networks_[{data->format, *data->network}];
    if (data->time) {
        if (!firstTime_) firstTime_ = data->time;
        lastTime_ = data->time;
    }
    if (data->initialPage) ++initialPages_[*data->initialPage];
    // A repetition agrees with a status wherever both were received intact;
    // it mends that one. A status that disagrees is another one.
    const auto agrees = [&](const Status& status) {
        for (size_t i = 0; i < kStatusColumns; ++i)
            if (HasOddParity(status.bytes[i]) && HasOddParity(data->status[i]) && status.bytes[i] != data->status[i])
                return false;
        return true;
    };
    auto status = std::find_if(statuses_.begin(), statuses_.end(), agrees);
    if (status == statuses_.end()) {
        statuses_.push_back({data->status, 0});
        status = statuses_.end() - 1;
    }
    for (size_t i = 0; i < kStatusColumns; ++i)
        if (HasOddParity(data->status[i]) || !HasOddParity(status->bytes[i])) status->bytes[i] = data->status[i];
    ++status->packets;
}

std::string BroadcastDataCollector::Text() const {
    if (packets_ == 0) return {};
    std::string out = fmt::format("broadcast service data (8/30): {} packet{}", packets_, packets_ == 1 ? "" : "s");
    if (unreadable_) out += fmt::format(", {} of an unknown or unreadable format", unreadable_);
    out += '\n';
    // The codes are registered outside the teletext standard, in a list that
    // changes; the tool names none and shows the code to look up.
    for (const auto& [key, count] : networks_)
        out += fmt::format("  network: {} {:04X} ({} packet{})\n", key.first == 1 ? "NI" : "CNI", key.second, count,
                           count == 1 ? "" : "s");
    // One value alone is shown bare; values that disagree, each with its count.
    const auto counted = [&](const char* name, const std::string& value, uint64_t count, size_t values) {
        out += values == 1 ? fmt::format("  {}: {}\n", name, value)
                           : fmt::format("  {}: {} ({} packet{})\n", name, value, count, count == 1 ? "" : "s");
    };
    for (const auto& [page, count] : initialPages_)
        counted("initial page", PageAddressText(page), count, initialPages_.size());
    if (firstTime_) {
        out += fmt::format("  time: {}\n", BroadcastTimeText(*firstTime_));
        if (*lastTime_ != *firstTime_) out += fmt::format("  last time: {}\n", BroadcastTimeText(*lastTime_));
    }
    std::vector<std::pair<std::string, uint64_t>> statuses;
    for (const Status& status : statuses_)
        if (std::string text = StatusText(status.bytes); !text.empty()) statuses.emplace_back(std::move(text), status.packets);
    for (const auto& [text, count] : statuses) counted("status", text, count, statuses.size());
    return out;
}

}  // namespace teleslice
