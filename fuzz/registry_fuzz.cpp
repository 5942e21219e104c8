// The registry read at load, against values of any type and length: the
// settings read as DriverEntry reads them, and ReadRegistryValue on its own
// with any value name and any buffer size. The kernel services stand-in
// answers as the kernel does and reports what the kernel would not accept
// (a block not freed, a key left open, a double free).
//
// Checked against a model: the debug level and trace prefix that result
// (the prefix always terminated within its 13 bytes), what a direct read
// returns and writes (the buffer exactly as long as it is said to be), and
// that nothing is held when the read is over.
#include "adapter/driver_settings.h"
#include "fuzz/fuzz_input.h"
#include "host/kernel_services.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

using fuzzing::Check;
using fuzzing::ExactBuffer;
using fuzzing::FuzzInput;

namespace {

constexpr char kDefaultPrefix[] = "WDM_Driver: ";
constexpr ULONG kValueTypes[] = {REG_NONE, REG_SZ, REG_BINARY, REG_DWORD, 2 /* REG_EXPAND_SZ */, 7 /* REG_MULTI_SZ */};
constexpr size_t kInterestingLengths[] = {0, 1, 2, 3, 4, 5, 10, 11, 24, 38, 39, 40, 41, 42, 46, 47, 48, 80};
const std::u16string_view kNames[] = {u"DebugLevel", u"WDM_Driver", u"debuglevel", u"WDM_DRIVER", u"", u"X",
                                      u"A rather long value name of no meaning"};

std::vector<uint8_t> ValueData(FuzzInput& in) {
    const uint8_t choice = in.Take<uint8_t>();
    const size_t length = choice < 0xC0 ? kInterestingLengths[choice % std::size(kInterestingLengths)] : in.Below(120);
    std::vector<uint8_t> data(length);
    in.FillRepeating(data, in.Take<uint8_t>());
    // Now and then a string of plain characters, a '.' somewhere in it.
    if (in.Flag()) {
        for (size_t i = 0; i + 1 < data.size(); i += 2) {
            data[i] = static_cast<uint8_t>('a' + data[i] % 26);
            data[i + 1] = 0;
        }
        const size_t dot = 2 * in.Below(24);
        if (dot + 1 < data.size()) data[dot] = '.';
        const size_t end = 2 * in.Below(24);
        if (end + 1 < data.size()) data[end] = 0;
    }
    return data;
}

// How the stand-in answers a query into a block of blockSize bytes (the
// kernel's rule): success only when the whole record fits, the data on a
// 4-byte boundary after the 20 fixed bytes and the name.
bool QueryFits(size_t nameBytes, size_t dataLength, size_t blockSize) {
    const size_t dataOffset = (20 + nameBytes + 3) & ~size_t{3};
    return dataOffset + dataLength <= blockSize;
}

// What a read of a value into bufferSize bytes gives: the data, or nothing.
std::optional<std::vector<uint8_t>> ModelRead(const std::optional<host::RegistryValue>& value, size_t nameBytes,
                                              size_t bufferSize) {
    if (!value) return std::nullopt;
    const size_t blockSize = nameBytes + 2 + bufferSize + 24;
    if (!QueryFits(nameBytes, value->Data.size(), blockSize)) return std::nullopt;
    if (value->Data.size() > bufferSize) return std::nullopt;
    return value->Data;
}

std::string ModelPrefix(const std::vector<uint8_t>& data) {
    std::string prefix;
    const size_t chars = data.size() / 2;
    for (size_t i = 0; i < chars && prefix.size() < 12; ++i) {
        const uint16_t unit = static_cast<uint16_t>(data[2 * i] | (data[2 * i + 1] << 8));
        if (unit == 0) break;
        prefix.push_back(unit < 0x100 ? static_cast<char>(unit) : '?');
    }
    const size_t dot = prefix.find('.');
    if (dot != std::string::npos) {
        prefix.resize(dot);
        prefix += (dot + 2 < 13) ? ": " : ":";
    }
    return prefix;
}

void CheckSettingsRead(FuzzInput& in, host::KernelServices& kernel) {
    const bool keyExists = in.Take<uint8_t>() % 8 != 0;
    std::optional<host::RegistryValue> level, name;
    if (keyExists) kernel.CreateKey(host::kServiceKeyPath);
    for (auto* value : {&level, &name}) {
        if (!keyExists || !in.Flag()) continue;
        const ULONG type = kValueTypes[in.Below(std::size(kValueTypes))];
        *value = host::RegistryValue{type, ValueData(in)};
        kernel.SetValue(host::kServiceKeyPath, value == &level ? u"DebugLevel" : u"WDM_Driver", type, (*value)->Data);
    }
    const bool failAllocation = in.Take<uint8_t>() % 8 == 0;
    if (failAllocation) kernel.FailNextCall(host::PlatformCall::ExAllocatePoolWithTag, STATUS_INSUFFICIENT_RESOURCES);

    // The settings as a previous load may have left them.
    DebugLevelSetting = in.Take<uint32_t>();
    std::memcpy(TracePrefix, kDefaultPrefix, sizeof(kDefaultPrefix));

    std::u16string path(host::kServiceKeyPath);
    UNICODE_STRING registryPath;
    RtlInitUnicodeString(&registryPath, path.c_str());
    ReadDriverSettings(&registryPath);

    ULONG expectedLevel = 0;
    const auto levelRead = failAllocation ? std::nullopt : ModelRead(level, 20, sizeof(ULONG));
    if (levelRead && !levelRead->empty()) std::memcpy(&expectedLevel, levelRead->data(), levelRead->size());
    Check(DebugLevelSetting == expectedLevel, "debug level differs from the model");

    std::string expectedPrefix = kDefaultPrefix;
    const auto nameRead = ModelRead(name, 20, 40);
    if (keyExists && nameRead) expectedPrefix = ModelPrefix(*nameRead);
    Check(std::memchr(TracePrefix, 0, sizeof(TracePrefix)) != nullptr, "trace prefix is not terminated");
    Check(expectedPrefix == TracePrefix, "trace prefix differs from the model");
}

void CheckDirectRead(FuzzInput& in, host::KernelServices& kernel) {
    kernel.CreateKey(host::kServiceKeyPath);
    const std::u16string valueName(kNames[in.Below(std::size(kNames))]);
    std::optional<host::RegistryValue> value;
    if (in.Take<uint8_t>() % 4 != 0) {
        value = host::RegistryValue{kValueTypes[in.Below(std::size(kValueTypes))], ValueData(in)};
        kernel.SetValue(host::kServiceKeyPath, valueName, value->Type, value->Data);
    }
    const bool failAllocation = in.Take<uint8_t>() % 8 == 0;
    const uint8_t choice = in.Take<uint8_t>();
    const size_t bufferSize = choice < 0xC0 ? kInterestingLengths[choice % std::size(kInterestingLengths)] : in.Below(120);
    const uint8_t poison = in.Take<uint8_t>();

    std::u16string path(host::kServiceKeyPath);
    UNICODE_STRING keyName;
    RtlInitUnicodeString(&keyName, path.c_str());
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &keyName, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE key = nullptr;
    Check(ZwOpenKey(&key, KEY_READ, &attributes) == STATUS_SUCCESS, "the service key does not open");

    ExactBuffer buffer(bufferSize, poison);
    ULONG dataLength = 0xA5A5A5A5;
    if (failAllocation) kernel.FailNextCall(host::PlatformCall::ExAllocatePoolWithTag, STATUS_INSUFFICIENT_RESOURCES);
    const NTSTATUS status = ReadRegistryValue(key, valueName.c_str(), buffer.data(), static_cast<ULONG>(bufferSize), &dataLength);
    ZwClose(key);

    const size_t nameBytes = valueName.size() * sizeof(char16_t);
    const auto expected = failAllocation ? std::nullopt : ModelRead(value, nameBytes, bufferSize);
    Check(NT_SUCCESS(status) == expected.has_value(), "read succeeded or failed against the model");
    if (expected) {
        Check(dataLength == expected->size(), "bytes read differ from the value's length");
        Check(std::equal(expected->begin(), expected->end(), buffer.data()), "data read differs from the value");
        for (size_t i = expected->size(); i < bufferSize; ++i) Check(buffer.data()[i] == poison, "read wrote past the data");
    } else {
        Check(dataLength == 0xA5A5A5A5, "a failed read reported a length");
        for (size_t i = 0; i < bufferSize; ++i) Check(buffer.data()[i] == poison, "a failed read wrote the buffer");
        // A value that was there but did not fit the caller's buffer.
        if (!failAllocation && value && QueryFits(nameBytes, value->Data.size(), nameBytes + 2 + bufferSize + 24))
            Check(status == STATUS_BUFFER_TOO_SMALL, "a value too long for the buffer is not answered 0xC0000023");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzInput in{data, size};
    host::KernelServices kernel;
    std::vector<std::string> faults;
    kernel.SetErrorSink([&faults](const std::string& fault) { faults.push_back(fault); });
    if (in.Flag()) {
        CheckSettingsRead(in, kernel);
    } else {
        CheckDirectRead(in, kernel);
    }
    for (const std::string& fault : kernel.TakeErrors()) fuzzing::Fail(fault.c_str());
    Check(kernel.BlocksHeld().empty(), "a pool block is still held after the read");
    Check(kernel.OpenKeyCount() == 0, "a registry key is still open after the read");
    return 0;
}
