#!/usr/bin/env python3
"""Checks the driver's INF against the build and the driver's sources.

- Every section the INF references exists: models of [Manufacturer],
  install sections of the models, their .Services, CopyFiles, AddReg,
  AddService and AddInterface sections, the [DestinationDirs] entries, the
  disks of [SourceDisksFiles]; and every %string% is in [Strings].
- Every file it copies is one the build produces, lies beside the INF, is
  listed in [SourceDisksFiles], and the service's binary is one of them.
- It installs a demand-start kernel service of the media class as the
  device's function driver.
- It registers the filter under exactly the categories of the driver's
  topology, and every GUID it names after a platform declaration has the
  platform's value.
- Under the service key it writes exactly the values the driver reads, each
  with the name and registry type the driver's code reads it with, and the
  default the code starts from.

What the driver reads is taken from its sources: every call
ReadRegistryValue(key, u"Name", &variable, sizeof(variable), ...) and the
declaration of that variable (a 4-byte integer is a REG_DWORD, an array of
WCHAR a REG_SZ of one character less than the array holds).
"""

import argparse
import os
import re
import sys
from dataclasses import dataclass

# The driver's sources: kernel code, never the stand-in or the tools.
DRIVER_DIRECTORIES = ("platform", "slicer", "streams", "adapter")

MEDIA_CLASS = "MEDIA"
MEDIA_CLASS_GUID = "{4d36e96c-e325-11ce-bfc1-08002be10318}"

SERVICE_KERNEL_DRIVER = 1
SERVICE_DEMAND_START = 3
SPSVCINST_ASSOCSERVICE = 0x00000002
DRIVERS_DIRECTORY = "12"  # the INF directory id of %SystemRoot%\system32\drivers

# AddReg flags: the type is held in the bits below; the others (0x2 keep an
# existing value, 0x4 delete, ...) do not change it.
FLG_ADDREG_TYPE_MASK = 0xFFFF0001
REGISTRY_TYPES = {
    0x00000000: "REG_SZ",
    0x00000001: "REG_BINARY",
    0x00010000: "REG_MULTI_SZ",
    0x00020000: "REG_EXPAND_SZ",
    0x00010001: "REG_DWORD",
    0x00020001: "REG_NONE",
}

# Types of the driver's code and the registry type a value read into one is.
DWORD_TYPES = {"ULONG", "LONG", "DWORD", "UINT32", "INT32", "uint32_t", "int32_t"}
STRING_CHAR_TYPES = {"WCHAR", "wchar_t", "char16_t"}


class Problems(list):
    def add(self, message):
        self.append(message)


# ---------------------------------------------------------------------------
# The INF


@dataclass
class Line:
    number: int
    key: str | None  # "AddReg" of "AddReg = X"; None for a line of values only
    fields: list     # the comma-separated fields after "=" (or of the whole line)


def strip_comment(text):
    """Text before a ';' that is not inside quotes."""
    quoted = False
    for i, c in enumerate(text):
        if c == '"':
            quoted = not quoted
        elif c == ";" and not quoted:
            return text[:i]
    return text


def split_fields(text):
    fields, current, quoted = [], "", False
    for c in text:
        if c == '"':
            quoted = not quoted
            current += c
        elif c == "," and not quoted:
            fields.append(current.strip())
            current = ""
        else:
            current += c
    fields.append(current.strip())
    return fields


def unquote(text):
    return text[1:-1] if len(text) >= 2 and text[0] == text[-1] == '"' else text


class Inf:
    def __init__(self, text):
        self.sections = {}  # lower-case name -> (name as written, [Line])
        self.order = []
        current = None
        pending = ""
        for number, raw in enumerate(text.splitlines(), 1):
            line = strip_comment(pending + raw).rstrip()
            pending = ""
            if line.endswith("\\"):
                pending = line[:-1]
                continue
            line = line.strip()
            if not line:
                continue
            if line.startswith("[") and line.endswith("]"):
                name = line[1:-1].strip()
                current = self.sections.setdefault(name.lower(), (name, []))
                self.order.append(name)
                continue
            if current is None:
                continue
            key, fields = None, None
            match = re.match(r'^([^=",]+?)\s*=\s*(.*)$', line)
            if match:
                key, fields = match.group(1).strip(), split_fields(match.group(2))
            else:
                fields = split_fields(line)
            current[1].append(Line(number, key, fields))
        self.strings = {}
        for line in self.lines("Strings"):
            if line.key is not None:
                self.strings[line.key.lower()] = unquote(",".join(line.fields))

    def has(self, name):
        return name.lower() in self.sections

    def lines(self, name):
        return self.sections.get(name.lower(), (name, []))[1]

    def values(self, name, key):
        return [line.fields for line in self.lines(name) if line.key and line.key.lower() == key.lower()]

    def value(self, name, key):
        found = self.values(name, key)
        return self.expand(",".join(found[0])) if found else None

    def expand(self, text):
        """Replaces %name% by its string; %12% (a directory id) is kept."""
        def replace(match):
            name = match.group(1)
            if name.isdigit():
                return match.group(0)
            return self.strings.get(name.lower(), match.group(0))
        return unquote(re.sub(r"%([^%]+)%", replace, text))


# ---------------------------------------------------------------------------
# What the driver's sources say


@dataclass
class Setting:
    name: str
    registry_type: str
    default: str | None   # the value the code starts from, when it has one
    max_chars: int | None  # characters of a string, without its terminator
    where: str


def driver_sources(root):
    for directory in DRIVER_DIRECTORIES:
        base = os.path.join(root, directory)
        for folder, _, files in os.walk(base):
            for name in sorted(files):
                if name.endswith((".cpp", ".h")):
                    path = os.path.join(folder, name)
                    with open(path, encoding="utf-8") as source:
                        yield os.path.relpath(path, root), source.read()


def constants(sources):
    found = {}
    for _, text in sources:
        for name, value in re.findall(r"constexpr\s+\w+\s+(\w+)\s*=\s*(\d+)[uUlL]*\s*;", text):
            found[name] = int(value)
    return found


READ_CALL = re.compile(
    r'ReadRegistryValue\s*\(\s*\w+\s*,\s*u?L?"([^"]+)"\s*,\s*&?\s*(\w+)\s*,\s*sizeof\s*\(\s*(\w+)\s*\)')


def read_settings(root, problems):
    sources = list(driver_sources(root))
    numbers = constants(sources)
    settings = []
    for path, text in sources:
        for call in READ_CALL.finditer(text):
            name, variable, sized = call.groups()
            where = f"{path}:{text.count(chr(10), 0, call.start()) + 1}"
            if sized != variable:
                problems.add(f"{where}: '{name}' is read into {variable} but sized by {sized}")
            # The declaration nearest before the call.
            declarations = list(re.finditer(
                rf"\b(\w+)\s+{re.escape(variable)}\s*(?:\[\s*(\w+)\s*\])?\s*(?:=\s*([^;]+))?;", text[:call.start()]))
            if not declarations:
                problems.add(f"{where}: cannot find the declaration of {variable}, which '{name}' is read into")
                continue
            type_, length, initial = declarations[-1].groups()
            if length is None and type_ in DWORD_TYPES:
                default = initial.strip().rstrip("uUlL") if initial else None
                settings.append(Setting(name, "REG_DWORD", default, None, where))
            elif length is not None and type_ in STRING_CHAR_TYPES:
                count = int(length) if length.isdigit() else numbers.get(length)
                if count is None:
                    problems.add(f"{where}: cannot tell the length of {variable}[{length}]")
                    continue
                settings.append(Setting(name, "REG_SZ", None, count - 1, where))
            else:
                declared = f"{type_} {variable}" + (f"[{length}]" if length else "")
                problems.add(f"{where}: cannot tell the registry type of '{name}', read into {declared}")
    if not settings:
        problems.add(f"no ReadRegistryValue(key, u\"Name\", ...) call in {', '.join(DRIVER_DIRECTORIES)}: "
                     f"nothing to check the INF's settings against")
    return settings


GUID_DECLARATION = re.compile(
    r"constexpr\s+GUID\s+(\w+)\s*=\s*\{\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*,\s*(0x[0-9A-Fa-f]+)\s*,"
    r"\s*\{([^}]*)\}\s*\}")


def platform_guids(root):
    guids = {}
    for path, text in driver_sources(root):
        if not path.startswith("platform"):
            continue
        for name, d1, d2, d3, rest in GUID_DECLARATION.findall(text):
            b = [int(x, 16) for x in rest.split(",")]
            guids[name] = "{%08X-%04X-%04X-%02X%02X-%s}" % (
                int(d1, 16), int(d2, 16), int(d3, 16), b[0], b[1], "".join("%02X" % x for x in b[2:]))
    return guids


def topology_categories(root, problems):
    for path, text in driver_sources(root):
        match = re.search(r"\.Categories\s*=\s*(\w+)", text)
        if not match:
            continue
        array = re.search(rf"\b{re.escape(match.group(1))}\s*\[\s*\w*\s*\]\s*=\s*\{{([^}}]*)\}}", text)
        if array:
            return [name.strip() for name in array.group(1).split(",") if name.strip()]
        problems.add(f"{path}: cannot read the topology's categories from {match.group(1)}")
        return []
    problems.add("no topology with .Categories in the driver's sources")
    return []


# ---------------------------------------------------------------------------
# The checks


def reference(inf, problems, name, by, directive):
    if not inf.has(name):
        problems.add(f"[{by}] {directive} names section [{name}], which the INF does not have")
        return False
    return True


def install_section(inf, name):
    """The install section a model names, decorated for x86 when there is one."""
    for candidate in (f"{name}.NTx86", f"{name}.NT", name):
        if inf.has(candidate):
            return candidate
    return None


def check_strings(inf, problems):
    for _, (name, lines) in inf.sections.items():
        if name.lower() == "strings":
            continue
        for line in lines:
            for token in re.findall(r"%([^%]+)%", ",".join(([line.key] if line.key else []) + line.fields)):
                if not token.isdigit() and token.lower() not in inf.strings:
                    problems.add(f"[{name}] line {line.number} uses %{token}%, which [Strings] does not define")


def check_version(inf, problems):
    if not inf.has("Version"):
        problems.add("the INF has no [Version] section")
        return
    if (inf.value("Version", "Signature") or "").lower() not in ("$windows nt$", "$chicago$"):
        problems.add("[Version] Signature is not \"$Windows NT$\"")
    if (inf.value("Version", "Class") or "").upper() != MEDIA_CLASS:
        problems.add(f"[Version] Class is not {MEDIA_CLASS}: the codec installs in the media class")
    if (inf.value("Version", "ClassGuid") or "").lower() != MEDIA_CLASS_GUID:
        problems.add(f"[Version] ClassGuid is not the media class's {MEDIA_CLASS_GUID}")
    catalog = inf.value("Version", "CatalogFile")
    if catalog is not None:
        problems.add(f"[Version] names the catalog {catalog}, but the build makes no catalog (the image is not signed)")
    version = inf.value("Version", "DriverVer") or ""
    if not re.fullmatch(r"\d{2}/\d{2}/\d{4},\d+\.\d+\.\d+\.\d+", version.replace(" ", "")):
        problems.add(f"[Version] DriverVer '{version}' is not MM/DD/YYYY,w.x.y.z")


def check_structure(inf, problems):
    """Walks from [Manufacturer] to every section reached; returns the
    install sections, the copy-file sections and the service sections."""
    installs, copies, services = [], [], []
    if not inf.has("Manufacturer"):
        problems.add("the INF has no [Manufacturer] section")
    for line in inf.lines("Manufacturer"):
        models, *decorations = [f.strip() for f in line.fields]
        targets = [f"{models}.{d}" for d in decorations] or [models]
        for target in targets:
            if not reference(inf, problems, target, "Manufacturer", "a manufacturer"):
                continue
            for model in inf.lines(target):
                if not model.fields or not model.fields[0]:
                    problems.add(f"[{target}] line {model.number} names no install section")
                    continue
                section = install_section(inf, model.fields[0])
                if section is None:
                    problems.add(f"[{target}] a model names install section [{model.fields[0]}], "
                                 f"which the INF does not have")
                    continue
                if len(model.fields) < 2 or not model.fields[1]:
                    problems.add(f"[{target}] the model of [{section}] has no hardware id")
                installs.append(section)

    for section in installs:
        for directive in ("CopyFiles", "AddReg", "DelReg"):
            for fields in inf.values(section, directive):
                for name in fields:
                    if name.startswith("@"):
                        copies.append(("@", name[1:], section))
                    elif reference(inf, problems, name, section, directive) and directive == "CopyFiles":
                        copies.append(("section", name, section))
        if inf.values(section, "Needs") and not inf.values(section, "Include"):
            problems.add(f"[{section}] Needs sections of another INF but Include names none")

        services_section = f"{section}.Services"
        if not reference(inf, problems, services_section, section, "the install section (for its service)"):
            continue
        for fields in inf.values(services_section, "AddService"):
            if len(fields) < 3:
                problems.add(f"[{services_section}] AddService has no service-install section")
                continue
            if int(fields[1] or "0", 0) & SPSVCINST_ASSOCSERVICE == 0:
                problems.add(f"[{services_section}] AddService flags {fields[1]} lack 0x2: "
                             f"the service would not be the device's function driver")
            if reference(inf, problems, fields[2], services_section, "AddService"):
                services.append(fields[2])
                for names in inf.values(fields[2], "AddReg"):
                    for name in names:
                        reference(inf, problems, name, fields[2], "AddReg")

        interfaces_section = f"{section}.Interfaces"
        for fields in inf.values(interfaces_section, "AddInterface"):
            if len(fields) >= 3 and fields[2] and reference(inf, problems, fields[2], interfaces_section, "AddInterface"):
                for names in inf.values(fields[2], "AddReg"):
                    for name in names:
                        reference(inf, problems, name, fields[2], "AddReg")

    for line in inf.lines("DestinationDirs"):
        if line.key and line.key.lower() != "defaultdestdir":
            reference(inf, problems, line.key, "DestinationDirs", "an entry")
    disks = {line.key for line in inf.lines("SourceDisksNames") if line.key}
    for line in inf.lines("SourceDisksFiles"):
        if line.key and line.fields and line.fields[0] not in disks:
            problems.add(f"[SourceDisksFiles] {line.key} is on disk {line.fields[0]}, "
                         f"which [SourceDisksNames] does not have")
    return installs, copies, services


def ntpath_basename(path):
    """The file name of a Windows path."""
    return path.replace("/", "\\").rsplit("\\", 1)[-1]


def check_files(inf, problems, copies, services, inf_path, produced):
    produced_names = {os.path.basename(p).lower() for p in produced}
    destinations = {line.key.lower(): line.fields[0] for line in inf.lines("DestinationDirs") if line.key}
    source_files = {line.key.lower() for line in inf.lines("SourceDisksFiles") if line.key}
    copied = {}  # file name -> the directory id it is copied to
    for kind, name, by in copies:
        destination = destinations.get(name.lower() if kind == "section" else "", destinations.get("defaultdestdir"))
        if destination is None:
            problems.add(f"[DestinationDirs] says nowhere where [{name}] copies to")
        if kind == "section":
            files = [line.fields[0] for line in inf.lines(name) if line.fields and line.fields[0]]
        else:
            files = [name]
        for file in files:
            copied[file.lower()] = destination
            if file.lower() not in produced_names:
                problems.add(f"[{by}] copies {file}, which the build does not produce "
                             f"(it produces {', '.join(sorted(produced_names)) or 'nothing'})")
            elif not os.path.isfile(os.path.join(os.path.dirname(inf_path), file)):
                problems.add(f"{file}, copied by [{by}], is not beside the INF in {os.path.dirname(inf_path)}")
            if file.lower() not in source_files:
                problems.add(f"{file}, copied by [{by}], is not in [SourceDisksFiles]")
    for name in sorted(produced_names - set(copied)):
        if not name.endswith(".inf"):
            problems.add(f"the build produces {name}, which the INF does not copy")
    for section in services:
        binary = inf.value(section, "ServiceBinary") or ""
        if not binary.startswith(f"%{DRIVERS_DIRECTORY}%\\"):
            problems.add(f"[{section}] ServiceBinary '{binary}' is not in the drivers directory (%{DRIVERS_DIRECTORY}%)")
        file = ntpath_basename(binary).lower()
        if file not in copied:
            problems.add(f"[{section}] ServiceBinary '{binary}' is not a file the INF copies")
        elif copied[file] != DRIVERS_DIRECTORY:
            problems.add(f"[{section}] ServiceBinary '{binary}' is in directory %{DRIVERS_DIRECTORY}%, "
                         f"but the INF copies {file} to directory {copied[file]}")


def check_service(inf, problems, services):
    if not services:
        problems.add("the INF installs no service")
    for section in services:
        for key, wanted, meaning in (("ServiceType", SERVICE_KERNEL_DRIVER, "a kernel driver"),
                                     ("StartType", SERVICE_DEMAND_START, "demand start")):
            value = inf.value(section, key)
            if value is None or int(value, 0) != wanted:
                problems.add(f"[{section}] {key} is {value}, not {wanted} ({meaning})")
        if inf.value(section, "ErrorControl") is None:
            problems.add(f"[{section}] has no ErrorControl")


def check_interfaces(inf, problems, installs, root):
    guids = platform_guids(root)
    categories = topology_categories(root, problems)
    for name in categories:
        if name not in guids:
            problems.add(f"the topology's category {name} is not a GUID declared in platform/")
    wanted = {guids[name].upper(): name for name in categories if name in guids}
    for key, value in inf.strings.items():
        for name, guid in guids.items():
            if key == name.lower() and value.upper() != guid:
                problems.add(f"[Strings] {name} is {value}, but platform/ declares {name} as {guid}")
    for section in installs:
        registered = {}
        for fields in inf.values(f"{section}.Interfaces", "AddInterface"):
            registered[inf.expand(fields[0]).upper()] = fields[0]
        for guid, name in wanted.items():
            if guid not in registered:
                problems.add(f"[{section}.Interfaces] does not register the topology's category {name} {guid}")
        for guid, written in registered.items():
            if guid not in wanted:
                problems.add(f"[{section}.Interfaces] registers {written} = {guid}, "
                             f"which is not a category of the driver's topology")


def check_settings(inf, problems, services, settings):
    written = {}
    for section in services:
        for names in inf.values(section, "AddReg"):
            for name in names:
                for line in inf.lines(name):
                    fields = line.fields
                    if line.key is not None or len(fields) < 3:
                        problems.add(f"[{name}] line {line.number} is not 'root,subkey,value,flags,data'")
                        continue
                    root, subkey, value = fields[0].upper(), fields[1], unquote(fields[2])
                    if root != "HKR" or subkey:
                        problems.add(f"[{name}] writes {root},{subkey},{value}, not a value of the service key (HKR,,)")
                        continue
                    flags = int(fields[3], 0) if len(fields) > 3 and fields[3] else 0
                    data = inf.expand(",".join(fields[4:])) if len(fields) > 4 else ""
                    kind = REGISTRY_TYPES.get(flags & FLG_ADDREG_TYPE_MASK, f"type flags {flags:#010x}")
                    written[value] = (kind, data, name)
    for setting in settings:
        found = written.get(setting.name)
        if found is None:
            near = [v for v in written if v.lower() == setting.name.lower()]
            spelt = f" (it writes {near[0]})" if near else ""
            problems.add(f"the service key gets no value {setting.name}{spelt}, "
                         f"which the driver reads as a {setting.registry_type} ({setting.where})")
            continue
        kind, data, section = found
        if kind != setting.registry_type:
            problems.add(f"[{section}] writes {setting.name} as a {kind}, but the driver reads it as a "
                         f"{setting.registry_type} ({setting.where})")
            continue
        if setting.default is not None and data != setting.default:
            problems.add(f"[{section}] writes {setting.name} = {data}, not the driver's default "
                         f"{setting.default} ({setting.where})")
        if setting.max_chars is not None and len(data) > setting.max_chars:
            problems.add(f"[{section}] writes {setting.name} = \"{data}\", longer than the "
                         f"{setting.max_chars} characters the driver reads ({setting.where})")
    read = {setting.name for setting in settings}
    for value, (_, _, section) in sorted(written.items()):
        if value not in read:
            problems.add(f"[{section}] writes {value}, which the driver does not read")


def check(inf_path, root, produced):
    problems = Problems()
    with open(inf_path, encoding="ascii") as source:
        inf = Inf(source.read())
    check_version(inf, problems)
    check_strings(inf, problems)
    installs, copies, services = check_structure(inf, problems)
    check_files(inf, problems, copies, services, inf_path, produced)
    check_service(inf, problems, services)
    check_interfaces(inf, problems, installs, root)
    settings = read_settings(root, problems)
    check_settings(inf, problems, services, settings)
    return problems, settings


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--inf", required=True, help="the INF, beside the files it installs")
    parser.add_argument("--source-root", required=True, help="the project's sources")
    parser.add_argument("--produced", nargs="+", required=True, help="the files the build puts beside the INF")
    args = parser.parse_args()
    problems, settings = check(args.inf, args.source_root, args.produced)
    for problem in problems:
        print(f"{args.inf}: {problem}", file=sys.stderr)
    if problems:
        print("check_inf: the INF does not match the build or the driver (see above)", file=sys.stderr)
        return 1
    print(f"check_inf: {os.path.basename(args.inf)} installs {', '.join(os.path.basename(p) for p in args.produced)}"
          f" as a demand-start kernel service of class {MEDIA_CLASS}, and writes "
          + ", ".join(f"{s.name} ({s.registry_type})" for s in settings))
    return 0


if __name__ == "__main__":
    sys.exit(main())
