// The kernel services the driver calls at load, stood in for the host: a
// registry holding the driver's service key, the pool, string conversion and
// the object namespace. One KernelServices object owns all of it; the
// driver's C calls reach it through the one current instance. It records
// every call in order and takes one-shot failures of its functions
// (FaultInjection: "the next allocation fails").
//
// What the kernel would not accept (a double free, a handle that is not
// open, a block still held or a key still open at the end) is an error, as
// the stream class stand-in reports a breach of the request protocol.
#pragma once

#include "host/fault_injection.h"
#include "host/names.h"
#include "host/protocol_errors.h"
#include "platform/kernel_services.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace host {

class KernelServices;

// The service key a loaded driver is handed as its registry path.
inline constexpr std::u16string_view kServiceKeyPath =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\teleslice";

// One call the driver made into the kernel services, as recorded.
struct KernelCall {
    std::string Service;   // "ZwOpenKey", "ExAllocatePoolWithTag", ...
    std::string Argument;  // what the call was about, as text
    NTSTATUS Status;       // its answer; STATUS_SUCCESS for calls that return none
};

struct RegistryValue {
    ULONG Type;  // REG_*
    std::vector<uint8_t> Data;
};

struct PoolBlock {
    POOL_TYPE PoolType;
    size_t Size;  // bytes asked for
    ULONG Tag;
};

// Everything the pool has done under one tag.
struct TagUsage {
    size_t Allocations = 0;
    size_t Frees = 0;
    size_t BlocksHeld = 0;
    size_t BytesHeld = 0;
};


// UTF-16 to text; code units outside ASCII become '?'.
std::string Narrow(std::u16string_view text);
// UTF-8 text to UTF-16.
std::u16string Widen(std::string_view text);

// For the C functions: the instance a call needs (a call with none alive is
// a broken test or tool, and aborts), the record of a call made while one is
// alive, and the characters of a counted string.
KernelServices& Require(const char* service);
void RecordIfCurrent(const char* service, std::string argument, NTSTATUS status);
std::u16string_view View(const UNICODE_STRING* text);

class KernelServices : public FaultInjection, public ProtocolErrors {
public:
    // Becomes the current instance; only one may exist at a time.
    KernelServices();
    // Reports blocks still held and keys still open as protocol errors,
    // hands the errors nobody took to the error sink, then frees whatever
    // is left.
    ~KernelServices();
    KernelServices(const KernelServices&) = delete;
    KernelServices& operator=(const KernelServices&) = delete;

    // The instance the driver's calls reach, or null.
    static KernelServices* Current();

    // --- Registry. Key paths and value names compare case-insensitively.
    void CreateKey(std::u16string_view key);
    bool KeyExists(std::u16string_view key) const;
    // Creates the key when it does not exist yet.
    void SetValue(std::u16string_view key, std::u16string_view name, ULONG type, std::vector<uint8_t> data);
    void SetDword(std::u16string_view key, std::u16string_view name, ULONG value);
    // REG_SZ: the text in UTF-16 followed by its terminator.
    void SetString(std::u16string_view key, std::u16string_view name, std::u16string_view text);
    void DeleteValue(std::u16string_view key, std::u16string_view name);
    std::optional<RegistryValue> Value(std::u16string_view key, std::u16string_view name) const;
    size_t OpenKeyCount() const { return openKeys_.size(); }

    // Loads values into a key from text, one value a line:
    //
    //     # a comment; blank lines are ignored
    //     DebugLevel = dword:3           32 bits, decimal or 0x hexadecimal (REG_DWORD)
    //     WDM_Driver = sz:codec.sys      the rest of the line, UTF-8 (REG_SZ, terminated)
    //     Blob       = hex:01,02,ff      bytes (REG_BINARY)
    //
    // A later line for the same name replaces the earlier value. Returns the
    // first error ("line 2: ...") and then loads nothing, or nothing on success.
    std::optional<std::string> LoadValues(std::u16string_view key, std::string_view text);
    std::optional<std::string> LoadValuesFromFile(std::u16string_view key, const std::filesystem::path& file);

    // --- Pool. New blocks are filled with 0xA5, so nothing may count on
    // zeroed pool; freed blocks are filled again before they go.
    TagUsage UsageOf(ULONG tag) const;
    std::vector<PoolBlock> BlocksHeld() const;
    // Reports every block still held as a protocol error; true when there
    // was none.
    bool ExpectNoBlocksHeld();

    // --- Object namespace.
    // Link name → target, as created.
    const std::map<std::u16string, std::u16string>& SymbolicLinks() const { return links_; }

    // --- What the driver did, in order; what it did wrong is an error
    // (ProtocolErrors).
    const std::vector<KernelCall>& Calls() const { return calls_; }
    std::vector<std::string> CallNames() const;
    void ClearCalls() { calls_.clear(); }

    // --- The services themselves, as the extern "C" functions call them.
    NTSTATUS OpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes);
    NTSTATUS QueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName, KEY_VALUE_INFORMATION_CLASS informationClass,
                           PVOID information, ULONG length, PULONG resultLength);
    NTSTATUS Close(HANDLE handle);
    PVOID AllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag);
    void FreePool(PVOID block);
    NTSTATUS CreateSymbolicLink(PUNICODE_STRING linkName, PUNICODE_STRING target);
    void Record(std::string service, std::string argument, NTSTATUS status);

private:
    struct Key {
        std::u16string Path;                                   // as created
        std::map<std::u16string, std::u16string> ValueNames;  // folded name → name as set
        std::map<std::u16string, RegistryValue> Values;        // by folded name
    };
    struct HeldBlock {
        PoolBlock Info;
        void* Storage;
    };

    Key* FindKey(std::u16string_view path);
    const Key* FindKey(std::u16string_view path) const;
    Key& KeyAt(std::u16string_view path);

    std::map<std::u16string, Key> keys_;           // by folded path
    std::map<HANDLE, std::u16string> openKeys_;    // handle → folded path
    uintptr_t nextHandle_ = 0x1000;                // handles are never reused
    std::map<void*, HeldBlock> blocks_;
    // Every block freed, with the bytes it takes: released only at the end,
    // so that no address is handed out twice and a second free of one is
    // always seen as one.
    std::map<void*, SIZE_T> freed_;
    std::map<ULONG, TagUsage> usage_;
    std::map<std::u16string, std::u16string> links_;
    std::vector<KernelCall> calls_;
};

}  // namespace host
