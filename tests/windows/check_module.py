#!/usr/bin/env python3
"""Reads a Windows build of vorpin.aip and checks what the host relies on to load it.

The module must be a DLL for the expected machine, export exactly one entry point, PluginMain,
carry the plug-in property list (resource type "PIPL", id 102) byte for byte, and import only
DLLs that every Windows has: a mingw runtime DLL next to it would not be found on a user's machine.

After the module passes, a few copies with one planted fault each are checked as well, so that a
check that has stopped looking cannot pass unnoticed.

Exit status: 0 passed, 1 failed, 77 skipped: the Windows tier runs only when VORPIN_WINDOWS_TIER is
set in the environment (`ctest --preset windows` sets it), and then a missing module is a failure.
"""

import argparse
import os
import struct
import sys

SKIPPED = 77

MACHINES = {"i386": (0x014C, 0x10B), "amd64": (0x8664, 0x20B)}  # machine, optional header magic
IMAGE_FILE_DLL = 0x2000
IMAGE_SCN_MEM_EXECUTE = 0x20000000
EXPORT_DIR, IMPORT_DIR, RESOURCE_DIR, DELAY_IMPORT_DIR = 0, 1, 2, 13

SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "ws2_32.dll", "msvcrt.dll"}
PIPL_TYPE = "PIPL"
PIPL_ID = 102


def four_cc(code):
    # The host reads a four-character code as a little-endian number, hence stored reversed.
    return code.encode("ascii")[::-1]


def pipl_property(key, data):
    padding = b"\0" * (-len(data) % 4)
    return four_cc("ADBE") + four_cc(key) + struct.pack("<iI", 0, len(data)) + data + padding


def expected_pipl():
    properties = [
        pipl_property("kind", four_cc("SPEA")),
        pipl_property("ivrs", struct.pack("<i", 2)),
        pipl_property("wx86", b"PluginMain".ljust(12, b"\0")),
    ]
    data = struct.pack("<HiI", 1, 0, len(properties)) + b"".join(properties) + b"\0"
    assert len(data) == 79
    return data


class Fault(Exception):
    pass


class PeFile:
    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise Fault("no MZ header")
        (pe,) = self.unpack("<I", 0x3C)
        if data[pe : pe + 4] != b"PE\0\0":
            raise Fault("no PE signature")
        self.machine, sections, _, _, _, optional_size, self.characteristics = self.unpack(
            "<HHIIIHH", pe + 4
        )
        optional = pe + 24
        (self.magic,) = self.unpack("<H", optional)
        directories = optional + (96 if self.magic == 0x10B else 112)
        (count,) = self.unpack("<I", directories - 4)
        self.directories = [self.unpack("<II", directories + 8 * i) for i in range(count)]
        self.sections = []
        table = optional + optional_size
        for i in range(sections):
            name, vsize, va, raw_size, raw_at = self.unpack("<8sIIII", table + 40 * i)
            (flags,) = self.unpack("<I", table + 40 * i + 36)
            self.sections.append((name.rstrip(b"\0"), va, max(vsize, raw_size), raw_at, flags))

    def unpack(self, fmt, offset):
        if offset < 0 or offset + struct.calcsize(fmt) > len(self.data):
            raise Fault(f"read past the end of the file at {offset:#x}")
        return struct.unpack_from(fmt, self.data, offset)

    def section_of(self, rva):
        for section in self.sections:
            if section[1] <= rva < section[1] + section[2]:
                return section
        raise Fault(f"RVA {rva:#x} lies in no section")

    def offset(self, rva):
        _, va, _, raw_at, _ = self.section_of(rva)
        return raw_at + rva - va

    def c_string(self, rva):
        start = self.offset(rva)
        end = self.data.find(b"\0", start)
        if end < 0:
            raise Fault("unterminated string")
        return self.data[start:end].decode("ascii", "replace")

    def directory(self, index):
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def exports(self):
        """Maps each exported name to (its target's RVA, the RVA of the name itself)."""
        rva, size = self.directory(EXPORT_DIR)
        if not size:
            return {}
        fields = self.unpack("<IIHHIIIIIII", self.offset(rva))
        functions, names, function_rvas, name_rvas, ordinals = fields[6:]
        result = {}
        for i in range(names):
            (name_rva,) = self.unpack("<I", self.offset(name_rvas) + 4 * i)
            (ordinal,) = self.unpack("<H", self.offset(ordinals) + 2 * i)
            if ordinal >= functions:
                raise Fault("export ordinal out of range")
            (target,) = self.unpack("<I", self.offset(function_rvas) + 4 * ordinal)
            result[self.c_string(name_rva)] = (target, name_rva)
        return result

    def imported_dlls(self):
        """Names of the DLLs imported at load time or on first use, each with its name's RVA."""
        dlls = []
        rva, size = self.directory(IMPORT_DIR)
        if size:
            at = self.offset(rva)
            while True:
                lookup, _, _, name, thunks = self.unpack("<IIIII", at)
                if not (lookup or name or thunks):
                    break
                dlls.append((self.c_string(name), name))
                at += 20
        rva, size = self.directory(DELAY_IMPORT_DIR)
        if size:
            at = self.offset(rva)
            while True:
                fields = self.unpack("<8I", at)
                if not any(fields):
                    break
                dlls.append((self.c_string(fields[1]), fields[1]))
                at += 32
        return dlls

    def resource(self, type_name, resource_id):
        """The file offset and size of the resource's data."""
        rva, size = self.directory(RESOURCE_DIR)
        if not size:
            raise Fault("no resource directory")
        base = self.offset(rva)

        def entries(directory):
            _, _, _, _, named, ids = self.unpack("<IIHHHH", base + directory)
            for i in range(named + ids):
                yield self.unpack("<II", base + directory + 16 + 8 * i)

        def name_of(entry_name):
            if not entry_name & 0x80000000:
                return entry_name
            at = base + (entry_name & 0x7FFFFFFF)
            (length,) = self.unpack("<H", at)
            return self.data[at + 2 : at + 2 + 2 * length].decode("utf-16-le")

        def child(directory, wanted):
            for entry_name, target in entries(directory):
                if name_of(entry_name) == wanted:
                    if not target & 0x80000000:
                        raise Fault(f"resource entry {wanted!r} is not a directory")
                    return target & 0x7FFFFFFF
            return None

        by_type = child(0, type_name)
        if by_type is None:
            raise Fault(f"no resource type {type_name!r} (a named type)")
        by_id = child(by_type, resource_id)
        if by_id is None:
            raise Fault(f"no resource {type_name!r} with id {resource_id}")
        leaves = list(entries(by_id))
        if len(leaves) != 1 or leaves[0][1] & 0x80000000:
            raise Fault(f"resource {type_name!r} {resource_id} should have exactly one language")
        data_rva, data_size, _, _ = self.unpack("<IIII", base + leaves[0][1])
        return self.offset(data_rva), data_size


def check(data, machine_name):
    """Returns the list of faults found; empty when the module is sound."""
    faults = []
    try:
        pe = PeFile(data)
    except Fault as fault:
        return [str(fault)]
    machine, magic = MACHINES[machine_name]
    if pe.machine != machine:
        faults.append(f"machine {pe.machine:#06x}, expected {machine:#06x} ({machine_name})")
    if pe.magic != magic:
        faults.append(f"optional header magic {pe.magic:#x}, expected {magic:#x}")
    if not pe.characteristics & IMAGE_FILE_DLL:
        faults.append("not flagged as a DLL")
    steps = (("exports", check_exports), ("imports", check_imports), ("PIPL", check_pipl))
    for what, step in steps:
        try:
            faults += step(pe)
        except Fault as fault:
            faults.append(f"{what}: {fault}")
    return faults


def check_exports(pe):
    exports = pe.exports()
    if list(exports) != ["PluginMain"]:
        return [f"exports {sorted(exports)}, expected exactly ['PluginMain']"]
    section = pe.section_of(exports["PluginMain"][0])
    if not section[4] & IMAGE_SCN_MEM_EXECUTE:
        return [f"PluginMain points into non-executable section {section[0]!r}"]
    return []


def check_imports(pe):
    dlls = [name for name, _ in pe.imported_dlls()]
    foreign = [dll for dll in dlls if dll.lower() not in SYSTEM_DLLS]
    faults = [f"imports non-system DLL {dll}" for dll in foreign]
    if not dlls:
        faults.append("imports nothing at all: the import table was not read")
    return faults


def check_pipl(pe):
    start, size = pe.resource(PIPL_TYPE, PIPL_ID)
    actual = pe.data[start : start + size]
    expected = expected_pipl()
    if actual == expected:
        return []
    return [f"PIPL bytes differ:\n  actual   {actual.hex(' ')}\n  expected {expected.hex(' ')}"]


def planted_faults(data):
    """Copies of a sound module with one fault each."""
    pe = PeFile(data)
    pipl_at, _ = pe.resource(PIPL_TYPE, PIPL_ID)
    name_at = pe.offset(pe.exports()["PluginMain"][1])
    dll_name, dll_rva = pe.imported_dlls()[-1]
    (header,) = pe.unpack("<I", 0x3C)
    characteristics_at = header + 22

    def patched(offset, replacement):
        return data[:offset] + replacement + data[offset + len(replacement) :]

    return {
        "the PIPL property count changed": patched(pipl_at + 6, b"\4"),
        "the last PIPL byte changed": patched(pipl_at + 78, b"\1"),
        "the export decorated": patched(name_at, b"_PluginMai"),
        "a mingw runtime DLL imported": patched(
            pe.offset(dll_rva), b"libgcc.dll".ljust(len(dll_name), b"\0")
        ),
        "the DLL flag cleared": patched(
            characteristics_at, struct.pack("<H", pe.characteristics & ~IMAGE_FILE_DLL)
        ),
    }


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("module")
    parser.add_argument("--machine", choices=sorted(MACHINES), required=True)
    args = parser.parse_args()

    if not os.environ.get("VORPIN_WINDOWS_TIER"):
        print("SKIP: the Windows tier runs with `ctest --preset windows` after the win32 and "
              "win64 builds")
        return SKIPPED
    if not os.path.exists(args.module):
        print(f"FAIL: {args.module} has not been built")
        return 1

    with open(args.module, "rb") as file:
        data = file.read()
    faults = check(data, args.machine)
    for fault in faults:
        print(f"FAIL: {fault}")
    if faults:
        return 1
    print(f"ok: {args.module}: {args.machine} DLL, exports PluginMain, PIPL 102 as laid out, "
          "system DLLs only")

    for name, copy in planted_faults(data).items():
        if not check(copy, args.machine):
            print(f"FAIL: the checker accepted a module with a planted fault: {name}")
            faults.append(name)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
