#!/usr/bin/env python3
"""Checks what the kernel image holds, without the platform to load it.

Reads the PE image and the linker's map: the image is a native, relocatable
32-bit x86 driver entered at DriverEntry; it imports exactly the platform
functions the driver may call, from the modules that export them, by name;
no section is both writable and executable; nothing of a C or C++ runtime,
no static constructors and no unwind tables went in; the stream class
callbacks carry the platform's calling convention. Prints the image's size,
sections and imports, and exits 1 if any check fails.
"""

import argparse
import os
import re
import struct
import sys

# What the driver may import, per module: the platform functions it is
# written against, and the memory functions the compiler may emit calls to.
ALLOWED = {
    "stream.sys": {
        "StreamClassRegisterAdapter",
        "StreamClassDeviceNotification",
        "StreamClassStreamNotification",
    },
    "ntoskrnl.exe": {
        "ZwOpenKey",
        "ZwQueryValueKey",
        "ZwClose",
        "ExAllocatePoolWithTag",
        "ExFreePool",
        "RtlInitUnicodeString",
        "RtlInitAnsiString",
        "RtlUnicodeStringToAnsiString",
        "strchr",
        "IoCreateSymbolicLink",
        "InterlockedExchange",
        "memcpy",
        "memset",
        "memmove",
    },
}

# What the complete driver cannot do without: registration and both
# notices, the settings read (key, value, pool block, string conversion),
# the symbolic link, and the exchange that clears a held request.
# RtlInitAnsiString and strchr are allowed and used as the code sees fit;
# the memory functions are the compiler's choice.
REQUIRED = {
    "stream.sys": {
        "StreamClassRegisterAdapter",
        "StreamClassDeviceNotification",
        "StreamClassStreamNotification",
    },
    "ntoskrnl.exe": {
        "ZwOpenKey",
        "ZwQueryValueKey",
        "ZwClose",
        "ExAllocatePoolWithTag",
        "ExFreePool",
        "RtlInitUnicodeString",
        "RtlUnicodeStringToAnsiString",
        "IoCreateSymbolicLink",
        "InterlockedExchange",
    },
}

# The driver's functions the stream class driver calls: each takes one
# request pointer and is stdcall, so its symbol ends in @4.
CALLBACKS = [
    "HwReceivePacket",
    "HwCancelPacket",
    "HwRequestTimeoutHandler",
    "ReceiveDataPacket",
    "ReceiveControlPacket",
]
ENTRY_SYMBOL = "_DriverEntry@8"  # stdcall, driver object and registry path

# Symbols that only a runtime, startup code or a stack probe brings in.
RUNTIME_SYMBOL = re.compile(
    r"^_{1,3}(main|chkstk(_ms)?|alloca|stack_chk_(fail|guard)|gxx_personality\w*|cxa_\w+|"
    r"Unwind_\w+|do_global_(c|d)tors\w*|CTOR_LIST__\w*ENTRY|mingw\w*|tls_\w+)$")

# Input sections that mean static constructors, destructors, unwind or
# exception tables, or thread-local data: none may reach the image.
FORBIDDEN_INPUT_SECTION = re.compile(
    r"^\.(ctors|dtors|init_array|fini_array|eh_frame|gcc_except_table|tls|CRT|jcr)(\W|$)")

IMAGE_FILE_MACHINE_I386 = 0x014C
IMAGE_FILE_RELOCS_STRIPPED = 0x0001
IMAGE_FILE_EXECUTABLE_IMAGE = 0x0002
IMAGE_FILE_DLL = 0x2000
PE32_MAGIC = 0x010B
IMAGE_SUBSYSTEM_NATIVE = 1
IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE = 0x0040
IMAGE_DLLCHARACTERISTICS_WDM_DRIVER = 0x2000
IMAGE_SCN_MEM_EXECUTE = 0x20000000
IMAGE_SCN_MEM_READ = 0x40000000
IMAGE_SCN_MEM_WRITE = 0x80000000
IMAGE_SCN_CNT_UNINITIALIZED_DATA = 0x00000080
IMAGE_ORDINAL_FLAG32 = 0x80000000

DIRECTORY_NAMES = {
    0: "export",
    1: "import",
    3: "exception",
    5: "base relocation",
    9: "thread-local storage",
    10: "load configuration",
    11: "bound import",
    13: "delay import",
    14: "managed runtime",
}

EXPECTED_IMAGE_BASE = 0x10000
EXPECTED_SECTION_ALIGNMENT = 0x1000
EXPECTED_FILE_ALIGNMENT = 0x200


class Section:
    def __init__(self, raw):
        (name, self.virtual_size, self.virtual_address, self.raw_size, self.raw_offset,
         _, _, _, _, self.characteristics) = struct.unpack_from("<8sIIIIIIHHI", raw)
        self.name = name.rstrip(b"\0").decode("ascii", "replace")

    def holds(self, rva):
        return self.virtual_address <= rva < self.virtual_address + max(self.virtual_size, self.raw_size)

    def rights(self):
        c = self.characteristics
        return "".join(flag if c & bit else "-" for flag, bit in
                       (("r", IMAGE_SCN_MEM_READ), ("w", IMAGE_SCN_MEM_WRITE), ("x", IMAGE_SCN_MEM_EXECUTE)))


class Image:
    """The parts of a PE32 file the checks read. Raises ValueError on a file
    that is no PE32 image, or on a reference that points outside it."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("no MZ header")
        self.pe_offset = struct.unpack_from("<I", data, 0x3C)[0]
        if data[self.pe_offset:self.pe_offset + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        coff = self.pe_offset + 4
        (self.machine, section_count, _, self.symbol_table, self.symbol_count,
         optional_size, self.characteristics) = struct.unpack_from("<HHIIIHH", data, coff)
        optional = coff + 20
        (self.magic, _, _, _, _, _, self.entry_point, _, _, self.image_base,
         self.section_alignment, self.file_alignment, _, _, _, _, _, _, _,
         self.image_size, _, self.checksum, self.subsystem, self.dll_characteristics,
         _, _, _, _, _, directory_count) = struct.unpack_from("<HBBIIIIIIIIIHHHHHHIIIIHHIIIIII", data, optional)
        if self.magic != PE32_MAGIC:
            raise ValueError("not a PE32 image (optional header magic 0x%04x)" % self.magic)
        self.checksum_offset = optional + 64
        self.directories = [struct.unpack_from("<II", data, optional + 96 + 8 * i) for i in range(directory_count)]
        sections = optional + optional_size
        self.sections = [Section(data[sections + 40 * i:sections + 40 * (i + 1)]) for i in range(section_count)]

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def offset(self, rva):
        for s in self.sections:
            if s.holds(rva) and rva - s.virtual_address < s.raw_size:
                return s.raw_offset + rva - s.virtual_address
        raise ValueError("address 0x%x lies in no section's file data" % rva)

    def u16(self, rva):
        return struct.unpack_from("<H", self.data, self.offset(rva))[0]

    def u32(self, rva):
        return struct.unpack_from("<I", self.data, self.offset(rva))[0]

    def text(self, rva):
        start = self.offset(rva)
        end = self.data.index(b"\0", start)
        return self.data[start:end].decode("ascii")

    def computed_checksum(self):
        """The PE checksum: 16-bit one's-complement sum of the file with the
        checksum field taken as zero, plus the file's length."""
        data = bytearray(self.data)
        data[self.checksum_offset:self.checksum_offset + 4] = b"\0\0\0\0"
        if len(data) % 2:
            data.append(0)
        total = 0
        for (word,) in struct.iter_unpack("<H", data):
            total += word
            total = (total & 0xFFFF) + (total >> 16)
        return ((total & 0xFFFF) + (total >> 16) + len(self.data)) & 0xFFFFFFFF

    def imports(self):
        """{module: [(name or None, ordinal or None)]} from the import directory."""
        rva, size = self.directory(1)
        result = {}
        if rva == 0:
            return result
        descriptor = rva
        while True:
            lookup, _, _, name_rva, address = struct.unpack_from("<IIIII", self.data, self.offset(descriptor))
            if lookup == 0 and name_rva == 0 and address == 0:
                break
            entries = result.setdefault(self.text(name_rva), [])
            thunk = lookup or address
            while True:
                value = self.u32(thunk)
                if value == 0:
                    break
                if value & IMAGE_ORDINAL_FLAG32:
                    entries.append((None, value & 0xFFFF))
                else:
                    entries.append((self.text(value + 2), None))
                thunk += 4
            descriptor += 20
        return result

    def symbols(self):
        """{name: rva} of the COFF symbol table the linker leaves in the file."""
        result = {}
        if self.symbol_table == 0:
            return result
        strings = self.symbol_table + 18 * self.symbol_count
        index = 0
        while index < self.symbol_count:
            record = self.data[self.symbol_table + 18 * index:self.symbol_table + 18 * (index + 1)]
            raw_name, value, section, _, _, aux = struct.unpack("<8sIhHBB", record)
            if raw_name[:4] == b"\0\0\0\0":
                start = strings + struct.unpack_from("<I", raw_name, 4)[0]
                name = self.data[start:self.data.index(b"\0", start)]
            else:
                name = raw_name.rstrip(b"\0")
            if 0 < section <= len(self.sections):
                result[name.decode("ascii", "replace")] = self.sections[section - 1].virtual_address + value
            index += 1 + aux
        return result


class Map:
    """The linker map: the files that went into the link and the input
    sections placed in the image."""

    SECTION_LINE = re.compile(r"^ (\.\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")
    NAME_ONLY_LINE = re.compile(r"^ (\.\S+)\s*$")
    PLACEMENT_LINE = re.compile(r"^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S.*)$")

    def __init__(self, text):
        lines = text.splitlines()
        try:
            lines = lines[lines.index("Linker script and memory map"):]
        except ValueError:
            raise ValueError("no memory map in the linker map")
        self.loaded = [line[5:].strip() for line in lines if line.startswith("LOAD ")]
        self.input_sections = []  # (section, size, file)
        for i, line in enumerate(lines):
            m = self.SECTION_LINE.match(line)
            if m:
                self.input_sections.append((m.group(1), int(m.group(3), 16), m.group(4)))
                continue
            m = self.NAME_ONLY_LINE.match(line)
            if m and i + 1 < len(lines):
                n = self.PLACEMENT_LINE.match(lines[i + 1])
                if n:
                    self.input_sections.append((m.group(1), int(n.group(2), 16), n.group(3)))


class Report:
    def __init__(self):
        self.faults = 0

    def check(self, ok, what, detail=""):
        print("%s %s%s" % ("ok  " if ok else "FAIL", what, (": " + detail) if detail and not ok else ""))
        if not ok:
            self.faults += 1
        return ok


def check_headers(image, report):
    report.check(image.machine == IMAGE_FILE_MACHINE_I386, "32-bit x86 image", "machine 0x%04x" % image.machine)
    report.check(image.subsystem == IMAGE_SUBSYSTEM_NATIVE, "native subsystem", "subsystem %d" % image.subsystem)
    report.check(image.characteristics & IMAGE_FILE_EXECUTABLE_IMAGE and
                 not image.characteristics & IMAGE_FILE_DLL,
                 "executable image, not a DLL", "characteristics 0x%04x" % image.characteristics)
    report.check(image.dll_characteristics & IMAGE_DLLCHARACTERISTICS_WDM_DRIVER, "marked as a WDM driver",
                 "dll characteristics 0x%04x" % image.dll_characteristics)
    report.check(image.image_base == EXPECTED_IMAGE_BASE, "image base 0x%x" % EXPECTED_IMAGE_BASE,
                 "0x%x" % image.image_base)
    report.check(image.section_alignment == EXPECTED_SECTION_ALIGNMENT and
                 image.file_alignment == EXPECTED_FILE_ALIGNMENT,
                 "section alignment 0x%x, file alignment 0x%x" % (EXPECTED_SECTION_ALIGNMENT, EXPECTED_FILE_ALIGNMENT),
                 "0x%x, 0x%x" % (image.section_alignment, image.file_alignment))
    relocations = image.directory(5)[1]
    report.check(not image.characteristics & IMAGE_FILE_RELOCS_STRIPPED and
                 image.dll_characteristics & IMAGE_DLLCHARACTERISTICS_DYNAMIC_BASE and relocations > 0,
                 "relocatable: base relocations kept (%d bytes)" % relocations,
                 "characteristics 0x%04x, dll characteristics 0x%04x" %
                 (image.characteristics, image.dll_characteristics))
    computed = image.computed_checksum()
    report.check(image.checksum == computed, "header checksum 0x%08x matches the file" % image.checksum,
                 "computed 0x%08x" % computed)
    present = [DIRECTORY_NAMES[i] for i in (3, 9, 10, 11, 13, 14) if image.directory(i)[1] != 0]
    report.check(not present, "no exception, thread-local, load configuration, bound or delay import, "
                 "managed runtime directory", ", ".join(present))


def check_sections(image, report):
    writable_code = ["%s (%s)" % (s.name, s.rights()) for s in image.sections
                     if s.characteristics & IMAGE_SCN_MEM_WRITE and s.characteristics & IMAGE_SCN_MEM_EXECUTE]
    report.check(not writable_code, "no section is both writable and executable", ", ".join(writable_code))
    runtime = [s.name for s in image.sections if FORBIDDEN_INPUT_SECTION.match(s.name)]
    report.check(not runtime, "no constructor, unwind or thread-local section", ", ".join(runtime))


def check_entry(image, symbols, report):
    if not report.check(bool(symbols), "the image keeps its symbol table"):
        return
    entry = symbols.get(ENTRY_SYMBOL)
    report.check(entry is not None and entry == image.entry_point,
                 "entry point is DriverEntry, stdcall with 8 bytes of arguments (%s)" % ENTRY_SYMBOL,
                 "entry 0x%x, %s at %s" % (image.entry_point, ENTRY_SYMBOL,
                                           "0x%x" % entry if entry is not None else "nowhere"))
    for callback in CALLBACKS:
        # A C++ function's symbol is its mangled name (__Z<length><name>...,
        # __ZL... when file-local), an extern "C" one's _<name>; stdcall
        # appends @<argument bytes>.
        pattern = re.compile(r"^(__ZL?%d%s|_%s)(?=[@P]|$)" % (len(callback), callback, callback))
        found = sorted(name for name in symbols if pattern.match(name))
        report.check(bool(found) and all(name.endswith("@4") for name in found),
                     "callback %s is stdcall with one request pointer (@4)" % callback,
                     ", ".join(found) if found else "not in the image")
    runtime = sorted(name for name in symbols if RUNTIME_SYMBOL.match(name))
    report.check(not runtime, "no runtime, startup or stack-probe symbols", ", ".join(runtime))


def check_link_inputs(link_map, build_root, report):
    outside = []
    for path in link_map.loaded:
        if path == "dll stuff":  # the linker's own import glue
            continue
        full = os.path.realpath(os.path.join(build_root, path))
        if os.path.commonpath([full, build_root]) != build_root:
            outside.append(path)
    report.check(not outside, "every file linked was built here (no runtime, startup file or mingw library)",
                 ", ".join(outside))
    forbidden = sorted("%s in %s" % (name, source) for name, size, source in link_map.input_sections
                       if size > 0 and FORBIDDEN_INPUT_SECTION.match(name))
    report.check(not forbidden, "no static constructors, destructors, unwind or thread-local sections",
                 "; ".join(forbidden))


def check_imports(imports, report):
    print("imports:")
    for module in sorted(imports):
        names = sorted(n if n is not None else "#%d" % o for n, o in imports[module])
        print("  %s: %s" % (module, ", ".join(names)))
    unexpected_modules = sorted(set(imports) - set(ALLOWED))
    report.check(not unexpected_modules, "imports only from %s" % ", ".join(sorted(ALLOWED)),
                 ", ".join(unexpected_modules))
    for module, entries in sorted(imports.items()):
        if module not in ALLOWED:
            continue
        ordinals = ["#%d" % o for n, o in entries if n is None]
        report.check(not ordinals, "%s: every import by name" % module, ", ".join(ordinals))
        names = [n for n, _ in entries if n is not None]
        duplicates = sorted({n for n in names if names.count(n) > 1})
        report.check(not duplicates, "%s: each function imported once" % module, ", ".join(duplicates))
        unexpected = sorted(set(names) - ALLOWED[module])
        report.check(not unexpected, "%s: only the allowed functions" % module, ", ".join(unexpected))
    for module in sorted(REQUIRED):
        present = {n for n, _ in imports.get(module, [])}
        missing = sorted(REQUIRED[module] - present)
        report.check(not missing, "%s: every function the driver needs" % module, ", ".join(missing))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--image", required=True, help="the linked .sys image")
    parser.add_argument("--map", required=True, help="the linker map of the image")
    parser.add_argument("--build-root", required=True, help="the build directory every link input must lie in")
    args = parser.parse_args()

    report = Report()
    with open(args.image, "rb") as f:
        data = f.read()
    try:
        image = Image(data)
        with open(args.map, encoding="utf-8", errors="replace") as f:
            link_map = Map(f.read())
        imports = image.imports()
        symbols = image.symbols()
    except (ValueError, struct.error) as e:
        report.check(False, "%s reads as a PE32 image with its linker map" % args.image, str(e))
        return 1

    print("image: %s, %d bytes in the file, 0x%x bytes loaded" % (args.image, len(data), image.image_size))
    print("sections:")
    for s in image.sections:
        kind = "uninitialised" if s.characteristics & IMAGE_SCN_CNT_UNINITIALIZED_DATA else "%d in the file" % s.raw_size
        print("  %-8s %s  %6d bytes (%s)" % (s.name, s.rights(), s.virtual_size, kind))
    check_imports(imports, report)
    check_headers(image, report)
    check_sections(image, report)
    check_entry(image, symbols, report)
    check_link_inputs(link_map, os.path.realpath(args.build_root), report)

    if report.faults:
        print("kernel image check: %d fault(s)" % report.faults)
        return 1
    print("kernel image check: passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
