// The kernel services stand-in: registry, pool and object namespace.
#include "host/kernel_services.h"

#include "host/names.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// The __has_feature test is nested because a compiler without that macro cannot parse a call to
// it, even behind a defined() check on the same line. Clang announces AddressSanitizer here; the
// __SANITIZE_ADDRESS__ test below covers compilers that announce it by macro.
#define KERNEL_SERVICES_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KERNEL_SERVICES_ASAN 1
#endif
#if defined(KERNEL_SERVICES_ASAN)
#include <sanitizer/asan_interface.h>
// A freed block stays allocated until the end: poisoned, so that a use
// after the free is still reported.
#define POISON_FREED_BLOCK(block, size) ASAN_POISON_MEMORY_REGION(block, size)
#define UNPOISON_FREED_BLOCK(block, size) ASAN_UNPOISON_MEMORY_REGION(block, size)
#else
// Both arguments are still evaluated and discarded, so callers compile the same way in either
// build and no variable passed only to these macros is left unused.
#define POISON_FREED_BLOCK(block, size) ((void)(block), (void)(size))
#define UNPOISON_FREED_BLOCK(block, size) ((void)(block), (void)(size))
#endif

namespace host {
namespace {

// The one instance alive, or null; set and cleared by it. A global because
// the driver calls the kernel services as the platform's C functions, whose
// arguments are the platform's alone: nothing in a call says which
// stand-in it is for, so the functions in kernel_exports.cpp find it here.
KernelServices* current = nullptr;

constexpr uint8_t kFreshPoolByte = 0xA5;  // new blocks: nothing may count on zeroed pool
constexpr uint8_t kFreedPoolByte = 0xDD;  // written over a block as it is freed
// Must be passed to operator delete as well as operator new: storage obtained with an explicit
// alignment has to be released with the same one.
constexpr std::align_val_t kPoolAlignment{16};

// Fixed part of KEY_VALUE_FULL_INFORMATION, up to the value's name.
constexpr ULONG kFullInformationFixedSize = offsetof(KEY_VALUE_FULL_INFORMATION, Name);

// Folds ASCII letters only, so u'Q' becomes u'q' while accented letters keep their case and
// compare as different characters.
char16_t FoldChar(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

std::u16string Fold(std::u16string_view text) {
    std::u16string folded(text);
    for (char16_t& c : folded) c = FoldChar(c);
    return folded;
}

// The switch has no default, so a compiler can warn when an enumerator is added. A driver may
// still pass a number outside the enum, which falls through to the placeholder text.
const char* PoolName(POOL_TYPE type) {
    switch (type) {
    case NonPagedPool:
        return "NonPagedPool";
    case PagedPool:
        return "PagedPool";
    }
    return "pool type ?";
}

}  // namespace

std::u16string_view View(const UNICODE_STRING* text) {
    if (text == nullptr || text->Buffer == nullptr) return {};
    // Length counts bytes, not characters, and leaves out any terminator: 12 bytes give a view of
    // 6 characters. The view borrows the caller's buffer, so it must be copied if it is to outlive
    // the call.
    return std::u16string_view(text->Buffer, text->Length / sizeof(WCHAR));
}

// The calls that need the registry, pool or namespace cannot run without
// their owner; that is a broken test or tool, not a driver failure.
KernelServices& Require(const char* service) {
    if (current == nullptr) {
        std::fprintf(stderr, "kernel services stand-in: %s called with no KernelServices alive\n", service);
        std::abort();
    }
    return *current;
}

// Unlike Require, this tolerates having no instance: the record is dropped, so services that need
// no registry, pool or namespace can still run.
void RecordIfCurrent(const char* service, std::string argument, NTSTATUS status) {
    if (current != nullptr) current->Record(service, std::move(argument), status);
}

std::string Narrow(std::u16string_view text) {
    std::string narrow;
    narrow.reserve(text.size());
    // One character comes out for each code unit, so a surrogate pair becomes two question marks.
    for (char16_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
    return narrow;
}

std::u16string Widen(std::string_view text) {
    std::u16string wide;
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<uint8_t>(text[i]);
        // U+FFFD is the default, so a byte that cannot start a sequence (a stray continuation
        // byte, or 0xF8 and above) becomes one replacement character and is skipped alone.
        uint32_t code = 0xFFFD;
        size_t length = 1;
        if (lead < 0x80) code = lead;
        else if ((lead & 0xE0) == 0xC0) length = 2, code = lead & 0x1F;
        else if ((lead & 0xF0) == 0xE0) length = 3, code = lead & 0x0F;
        else if ((lead & 0xF8) == 0xF0) length = 4, code = lead & 0x07;
        // Each continuation byte adds six bits. For E2 82 AC the lead leaves 0x2, the next byte
        // makes it 0x82 and the last makes it 0x20AC, the euro sign.
        if (length > 1) {
            // Checked before the loop reads ahead, so a sequence cut off by the end of the text
            // never indexes past it.
            bool valid = i + length <= text.size();
            for (size_t k = 1; valid && k < length; ++k) {
                const auto next = static_cast<uint8_t>(text[i + k]);
                valid = (next & 0xC0) == 0x80;
                code = (code << 6) | (next & 0x3F);
            }
            // Only the lead byte is consumed after a broken sequence, so decoding resumes at the
            // very next byte and valid text behind the damage is kept.
            if (!valid) code = 0xFFFD, length = 1;
        }
        // Code points above 0xFFFF need a surrogate pair. U+1F600 leaves 0xF600 after the
        // subtraction; its upper bits, 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00.
        if (code >= 0x10000) {
            code -= 0x10000;
            wide.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
        } else {
            wide.push_back(static_cast<char16_t>(code));
        }
        i += length;
    }
    return wide;
}

KernelServices::KernelServices() : ProtocolErrors("kernel services stand-in") {
    // Checked before current is assigned, so a second instance can never silently take over calls
    // meant for the first.
    if (current != nullptr) {
        std::fprintf(stderr, "kernel services stand-in: a second KernelServices while one is alive\n");
        std::abort();
    }
    current = this;
}

KernelServices::~KernelServices() {
    // Has to run while blocks_ still lists the leaks; the loops below release the storage those
    // entries describe.
    ExpectNoBlocksHeld();
    for (const auto& [handle, path] : openKeys_) Error("key " + Narrow(keys_.at(path).Path) + " still open at the end");
    for (auto& [address, block] : blocks_) ::operator delete(block.Storage, kPoolAlignment);
    for (auto& [storage, size] : freed_) {
        // Freed storage is still poisoned at this point, so it is made accessible again, over the
        // same size that was poisoned, before it goes back to the host allocator.
        UNPOISON_FREED_BLOCK(storage, size);
        ::operator delete(storage, kPoolAlignment);
    }
    current = nullptr;
    // Comes last so that the leaks and open keys found above are among the errors handed on.
    ReportUntaken(TakeErrors());
}

KernelServices* KernelServices::Current() { return current; }

void KernelServices::Record(std::string service, std::string argument, NTSTATUS status) {
    // Appending keeps the records in call order, which is what Calls and CallNames return.
    calls_.push_back({std::move(service), std::move(argument), status});
}

std::vector<std::string> KernelServices::CallNames() const {
    std::vector<std::string> names;
    for (const KernelCall& call : calls_) names.push_back(call.Service);
    return names;
}

// --- Registry

KernelServices::Key* KernelServices::FindKey(std::u16string_view path) {
    // keys_ is indexed by folded path, so each lookup must fold first; a raw path with capitals
    // would never match.
    const auto found = keys_.find(Fold(path));
    return found == keys_.end() ? nullptr : &found->second;
}

const KernelServices::Key* KernelServices::FindKey(std::u16string_view path) const {
    const auto found = keys_.find(Fold(path));
    return found == keys_.end() ? nullptr : &found->second;
}

KernelServices::Key& KernelServices::KeyAt(std::u16string_view path) {
    // Finds or creates: operator[] inserts an empty Key when the path is new. The empty Path then
    // marks the entry as fresh, so the first spelling is kept and later calls in another case do
    // not change it.
    Key& key = keys_[Fold(path)];
    if (key.Path.empty()) key.Path = path;
    return key;
}

void KernelServices::CreateKey(std::u16string_view key) { KeyAt(key); }

bool KernelServices::KeyExists(std::u16string_view key) const { return FindKey(key) != nullptr; }

void KernelServices::SetValue(std::u16string_view key, std::u16string_view name, ULONG type, std::vector<uint8_t> data) {
    Key& k = KeyAt(key);
    const std::u16string folded = Fold(name);
    // Both maps are written under the same folded name and must stay in step, because
    // QueryValueKey looks up the spelling with at(), which throws if it is absent. Setting a value
    // again replaces its type, its data and its spelling.
    k.ValueNames[folded] = std::u16string(name);
    k.Values[folded] = {type, std::move(data)};
}

void KernelServices::SetDword(std::u16string_view key, std::u16string_view name, ULONG value) {
    std::vector<uint8_t> data(sizeof(value));
    std::memcpy(data.data(), &value, sizeof(value));
    SetValue(key, name, REG_DWORD, std::move(data));
}

void KernelServices::SetString(std::u16string_view key, std::u16string_view name, std::u16string_view text) {
    // The vector starts zeroed with room for one extra character, which becomes the terminator:
    // "ab" gives 6 bytes, 4 of text and 2 of zero.
    std::vector<uint8_t> data((text.size() + 1) * sizeof(char16_t), 0);
    std::memcpy(data.data(), text.data(), text.size() * sizeof(char16_t));
    SetValue(key, name, REG_SZ, std::move(data));
}

void KernelServices::DeleteValue(std::u16string_view key, std::u16string_view name) {
    // A missing key or value is not an error, so deleting twice has no further effect.
    if (Key* k = FindKey(key)) {
        k->Values.erase(Fold(name));
        k->ValueNames.erase(Fold(name));
    }
}

// Returns a copy, so later changes to the registry do not affect a result already taken. A missing
// key and a missing value both give nullopt.
std::optional<RegistryValue> KernelServices::Value(std::u16string_view key, std::u16string_view name) const {
    const Key* k = FindKey(key);
    if (k == nullptr) return std::nullopt;
    const auto found = k->Values.find(Fold(name));
    if (found == k->Values.end()) return std::nullopt;
    return found->second;
}

NTSTATUS KernelServices::OpenKey(PHANDLE keyHandle, ACCESS_MASK desiredAccess, POBJECT_ATTRIBUTES objectAttributes) {
    // This check has to come before View and the argument text, both of which read through these
    // pointers. Such a call leaves an error but no record.
    if (keyHandle == nullptr || objectAttributes == nullptr || objectAttributes->ObjectName == nullptr) {
        Error("ZwOpenKey without a handle, attributes or name");
        return STATUS_INVALID_PARAMETER;
    }
    const std::u16string_view name = View(objectAttributes->ObjectName);
    const std::string argument = Narrow(name) + " access=" + Hex(desiredAccess, 1) +
                                 " attributes=" + Hex(objectAttributes->Attributes, 1);
    if (objectAttributes->RootDirectory != nullptr) {
        Error("ZwOpenKey relative to a root directory: only absolute paths exist here");
        Record("ZwOpenKey", argument, STATUS_INVALID_PARAMETER);
        return STATUS_INVALID_PARAMETER;
    }
    // Asked for only once the arguments are acceptable, so a malformed call does not use up a
    // failure meant for a proper one. It also comes before the lookup, so the injected status wins
    // even when the key does not exist.
    if (const auto injected = TakeCallFailure(PlatformCall::ZwOpenKey)) {
        Record("ZwOpenKey", argument, *injected);
        return *injected;
    }
    if (FindKey(name) == nullptr) {
        Record("ZwOpenKey", argument, STATUS_OBJECT_NAME_NOT_FOUND);
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    const HANDLE handle = reinterpret_cast<HANDLE>(nextHandle_);
    // Handles advance in steps of four, as Windows handles do: 0x1000, then 0x1004.
    nextHandle_ += 4;
    // Every open gets its own entry, so a key opened twice must be closed twice. The folded path
    // is stored rather than a pointer, and is looked up again in keys_ on use.
    openKeys_[handle] = Fold(name);
    *keyHandle = handle;
    Record("ZwOpenKey", argument, STATUS_SUCCESS);
    return STATUS_SUCCESS;
}

// Answers as the kernel does: a buffer short of the fixed part gets
// nothing and STATUS_BUFFER_TOO_SMALL; one short of the whole record gets
// the fixed part and STATUS_BUFFER_OVERFLOW; the needed length is always
// reported. The data follows the name on a 4-byte boundary.
NTSTATUS KernelServices::QueryValueKey(HANDLE keyHandle, PUNICODE_STRING valueName,
                                       KEY_VALUE_INFORMATION_CLASS informationClass, PVOID information, ULONG length,
                                       PULONG resultLength) {
    const std::u16string_view name = View(valueName);
    const std::string argument = Narrow(name) + " length=" + std::to_string(length);
    const auto open = openKeys_.find(keyHandle);
    NTSTATUS status = STATUS_SUCCESS;
    // The first problem found decides the status. Each of these is a misuse by the caller and also
    // raises an error, whereas a value that is merely missing, further down, is an ordinary answer
    // and is only recorded.
    if (open == openKeys_.end()) {
        Error("ZwQueryValueKey on a handle that is not an open key");
        status = STATUS_INVALID_HANDLE;
    } else if (informationClass != KeyValueFullInformation) {
        Error("ZwQueryValueKey for an information class other than KeyValueFullInformation");
        status = STATUS_INVALID_PARAMETER;
    } else if (resultLength == nullptr || (information == nullptr && length != 0)) {
        Error("ZwQueryValueKey without a result length or buffer");
        status = STATUS_INVALID_PARAMETER;
    }
    if (status == STATUS_SUCCESS) {
        // Reached only by a well-formed call, so misuse does not consume an injected failure.
        if (const auto injected = TakeCallFailure(PlatformCall::ZwQueryValueKey)) status = *injected;
    }
    if (status != STATUS_SUCCESS) {
        Record("ZwQueryValueKey", argument, status);
        return status;
    }

    // Relies on keys_ keeping every key that has an open handle; at() would throw if an entry were
    // removed first.
    const Key& key = keys_.at(open->second);
    const auto found = key.Values.find(Fold(name));
    if (found == key.Values.end()) {
        Record("ZwQueryValueKey", argument, STATUS_OBJECT_NAME_NOT_FOUND);
        return STATUS_OBJECT_NAME_NOT_FOUND;
    }
    const std::u16string& storedName = key.ValueNames.at(found->first);
    const RegistryValue& value = found->second;
    const ULONG nameBytes = static_cast<ULONG>(storedName.size() * sizeof(char16_t));
    // Adding 3 and clearing the low two bits rounds up to a multiple of four. A three-character
    // name takes 6 bytes after the 20 fixed ones, so 26 becomes 28; four bytes of data then make
    // needed 32.
    const ULONG dataOffset = (kFullInformationFixedSize + nameBytes + 3) & ~3u;
    const ULONG dataLength = static_cast<ULONG>(value.Data.size());
    const ULONG needed = dataOffset + dataLength;
    *resultLength = needed;

    if (length < kFullInformationFixedSize) {
        status = STATUS_BUFFER_TOO_SMALL;
    } else {
        auto* bytes = static_cast<uint8_t*>(information);
        // The order must match the structure's leading ULONG members, since they are copied as one
        // run of 20 bytes.
        const ULONG fixed[5] = {0, value.Type, dataOffset, dataLength, nameBytes};  // TitleIndex .. NameLength
        std::memcpy(bytes, fixed, sizeof(fixed));
        // Cannot wrap below zero, because shorter buffers were turned away above. When the name
        // does not fit, as much of it as there is room for is copied.
        const ULONG nameRoom = length - kFullInformationFixedSize;
        std::memcpy(bytes + kFullInformationFixedSize, storedName.data(), nameBytes < nameRoom ? nameBytes : nameRoom);
        // The data is all or nothing: a buffer one byte short gets none of it, and the caller has
        // to retry with the length reported in resultLength.
        if (length < needed) {
            status = STATUS_BUFFER_OVERFLOW;
        } else if (dataLength != 0) {
            std::memcpy(bytes + dataOffset, value.Data.data(), dataLength);
        }
    }
    Record("ZwQueryValueKey", argument, status);
    return status;
}

NTSTATUS KernelServices::Close(HANDLE handle) {
    const auto open = openKeys_.find(handle);
    if (open == openKeys_.end()) {
        Error("ZwClose of a handle that is not open");
        Record("ZwClose", Hex(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(handle)), 1), STATUS_INVALID_HANDLE);
        return STATUS_INVALID_HANDLE;
    }
    // Recorded before the erase, because the path is read through the iterator that erase
    // invalidates.
    Record("ZwClose", Narrow(keys_.at(open->second).Path), STATUS_SUCCESS);
    openKeys_.erase(open);
    return STATUS_SUCCESS;
}

// --- Pool

PVOID KernelServices::AllocatePool(POOL_TYPE poolType, SIZE_T numberOfBytes, ULONG tag) {
    const std::string argument =
        std::string(PoolName(poolType)) + " " + std::to_string(numberOfBytes) + " bytes tag '" + TagText(tag) + "'";
    // An injected failure returns before anything is allocated or counted, so the usage figures
    // cover only blocks really handed out.
    if (const auto injected = TakeCallFailure(PlatformCall::ExAllocatePoolWithTag)) {
        Record("ExAllocatePoolWithTag", argument, *injected);
        return nullptr;
    }
    // A request for zero bytes still takes one byte of storage, so it gets an address of its own
    // that can be tracked and freed. The recorded size stays 0.
    void* storage = ::operator new(numberOfBytes == 0 ? 1 : numberOfBytes, kPoolAlignment);
    std::memset(storage, kFreshPoolByte, numberOfBytes);
    blocks_[storage] = {{poolType, numberOfBytes, tag}, storage};
    TagUsage& usage = usage_[tag];
    ++usage.Allocations;
    ++usage.BlocksHeld;
    usage.BytesHeld += numberOfBytes;
    Record("ExAllocatePoolWithTag", argument, STATUS_SUCCESS);
    return storage;
}

void KernelServices::FreePool(PVOID block) {
    const auto held = blocks_.find(block);
    if (held == blocks_.end()) {
        // Freed storage is kept until the end, so its address cannot come back as a new block;
        // finding it in freed_ therefore proves a second free. A null pointer counts as a block
        // never handed out.
        const bool twice = block != nullptr && freed_.count(block) != 0;
        Record("ExFreePool", twice ? "a block already freed" : "a block the pool never handed out", STATUS_INVALID_PARAMETER);
        Error(twice ? "ExFreePool: double free" : "ExFreePool of a block the pool never handed out");
        return;
    }
    // Copied because the entry is erased below while the final record still needs its size and
    // tag.
    const PoolBlock info = held->second.Info;
    TagUsage& usage = usage_[info.Tag];
    ++usage.Frees;
    --usage.BlocksHeld;
    usage.BytesHeld -= info.Size;
    // The fill must come before the poisoning, or AddressSanitizer would report this write itself.
    std::memset(held->second.Storage, kFreedPoolByte, info.Size);
    // Matches the one-byte minimum in AllocatePool, so the region poisoned here and unpoisoned in
    // the destructor is the whole storage.
    const SIZE_T storageSize = info.Size == 0 ? 1 : info.Size;
    POISON_FREED_BLOCK(held->second.Storage, storageSize);
    freed_.emplace(held->second.Storage, storageSize);
    blocks_.erase(held);
    Record("ExFreePool", std::to_string(info.Size) + " bytes tag '" + TagText(info.Tag) + "'", STATUS_SUCCESS);
}

TagUsage KernelServices::UsageOf(ULONG tag) const {
    const auto found = usage_.find(tag);
    return found == usage_.end() ? TagUsage{} : found->second;
}

std::vector<PoolBlock> KernelServices::BlocksHeld() const {
    std::vector<PoolBlock> held;
    // The map is ordered by address, so the result is not in order of allocation.
    for (const auto& [address, block] : blocks_) held.push_back(block.Info);
    return held;
}

bool KernelServices::ExpectNoBlocksHeld() {
    // Only reports; nothing is freed. Blocks still held when the destructor runs are reported
    // again there.
    for (const auto& [address, block] : blocks_) {
        Error("leak: " + std::to_string(block.Info.Size) + " bytes of " + PoolName(block.Info.PoolType) + " tag '" +
              TagText(block.Info.Tag) + "' still held");
    }
    return blocks_.empty();
}

// --- Object namespace

NTSTATUS KernelServices::CreateSymbolicLink(PUNICODE_STRING linkName, PUNICODE_STRING target) {
    if (linkName == nullptr || target == nullptr) {
        Error("IoCreateSymbolicLink without a name or target");
        return STATUS_INVALID_PARAMETER;
    }
    const std::u16string name(View(linkName));
    const std::u16string to(View(target));
    const std::string argument = Narrow(name) + " -> " + Narrow(to);
    NTSTATUS status = STATUS_SUCCESS;
    // An injected status takes the place of the real work, so no link is added. A collision
    // likewise leaves the existing link and its target untouched.
    if (const auto injected = TakeCallFailure(PlatformCall::IoCreateSymbolicLink)) {
        status = *injected;
    } else if (links_.count(name) != 0) {
        status = STATUS_OBJECT_NAME_COLLISION;
    } else {
        links_[name] = to;
    }
    Record("IoCreateSymbolicLink", argument, status);
    return status;
}

}  // namespace host

