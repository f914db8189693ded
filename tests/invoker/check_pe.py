#!/usr/bin/python3
"""Checks what the shipped invoker program carries: a PE32 (or PE32+) GUI program with ASLR and
DEP, relocations, an application manifest and a version resource, both well-formed and naming the
build's version, no debug sections and no symbols, and a .gnu_debuglink naming the debug file
beside it with that file's CRC. Usage: check_pe.py PROGRAM.exe VERSION (e.g. 4.5.0.814).
Prints one line per failure and exits 1 when there is one."""
import os
import struct
import sys
import xml.etree.ElementTree as ET
import zlib

import pefile

ASM_V1 = "urn:schemas-microsoft-com:asm.v1"
ASM_V3 = "urn:schemas-microsoft-com:asm.v3"
COMPAT = "urn:schemas-microsoft-com:compatibility.v1"
# Windows 7, 8, 8.1, 10 and 11.
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",
}
RT_VERSION, RT_MANIFEST = 16, 24
DYNAMIC_BASE, NX_COMPAT, HIGH_ENTROPY_VA = 0x40, 0x100, 0x20
STRINGS = {
    "CompanyName": "Orvane",
    "FileDescription": "OrvaneLumo Invoker",
    "InternalName": "OrvaneLumoInvoker",
    "OriginalFilename": "OrvaneLumoInvoker.exe",
    "ProductName": "OrvaneLumo",
}

failures = []


def fail(text):
    failures.append(text)


def section_names(pe, data):
    """Section names, long ones ("/4") looked up in the COFF string table."""
    fh = pe.FILE_HEADER
    table = fh.PointerToSymbolTable + 18 * fh.NumberOfSymbols
    names = []
    for s in pe.sections:
        name = s.Name.rstrip(b"\0").decode("latin-1")
        if name.startswith("/") and name[1:].isdigit() and fh.PointerToSymbolTable:
            start = table + int(name[1:])
            name = data[start:data.index(b"\0", start)].decode("latin-1")
        names.append((name, s))
    return names


def resource(pe, type_id):
    """The data of the one resource of that type with id 1, or None."""
    directory = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for entry in directory.entries if directory else []:
        if entry.id != type_id:
            continue
        ids = [e for e in entry.directory.entries]
        if len(ids) != 1 or ids[0].id != 1:
            fail(f"resource type {type_id} holds {[e.id for e in ids]}, not the one id 1")
            return None
        langs = ids[0].directory.entries
        if len(langs) != 1:
            fail(f"resource type {type_id} is there in {len(langs)} languages, not one")
            return None
        d = langs[0].data.struct
        return pe.get_data(d.OffsetToData, d.Size)
    return None


def check_manifest(pe, version, arch):
    raw = resource(pe, RT_MANIFEST)
    if raw is None:
        fail("no application manifest (RT_MANIFEST 1)")
        return
    try:
        root = ET.fromstring(raw)
    except ET.ParseError as e:
        fail(f"the manifest is not well-formed XML: {e}")
        return
    if root.tag != f"{{{ASM_V1}}}assembly" or root.get("manifestVersion") != "1.0":
        fail(f"the manifest's root is {root.tag} {root.attrib}, not an asm.v1 assembly 1.0")
    ident = root.find(f"{{{ASM_V1}}}assemblyIdentity")
    if ident is None:
        fail("the manifest has no assemblyIdentity")
    else:
        if ident.get("version") != version:
            fail(f"the manifest's version is {ident.get('version')}, not {version}")
        if ident.get("processorArchitecture") != arch:
            fail(f"the manifest names processor {ident.get('processorArchitecture')}, not {arch}")
    levels = root.findall(f".//{{{ASM_V3}}}requestedExecutionLevel")
    if len(levels) != 1 or levels[0].get("level") != "asInvoker" or \
            levels[0].get("uiAccess") != "false":
        fail(f"requestedExecutionLevel is {[l.attrib for l in levels]}, not one asInvoker")
    found = {e.get("Id", "").lower() for e in root.iter(f"{{{COMPAT}}}supportedOS")}
    if found != SUPPORTED_OS:
        fail(f"supportedOS is {sorted(found)}, not Windows 7 to 11")
    # Nothing that changes how the program behaves: no code page, long path or DPI settings.
    settings = [e.tag for e in root.iter() if "windowsSettings" in e.tag]
    if settings:
        fail(f"the manifest carries windowsSettings: {settings}")


def check_version(pe, version):
    if resource(pe, RT_VERSION) is None:
        fail("no version resource (RT_VERSION 1)")
        return
    numbers = [int(p) for p in version.split(".")]
    want_ms, want_ls = numbers[0] << 16 | numbers[1], numbers[2] << 16 | numbers[3]
    fixed = pe.VS_FIXEDFILEINFO[0]
    if (fixed.FileVersionMS, fixed.FileVersionLS) != (want_ms, want_ls) or \
            (fixed.ProductVersionMS, fixed.ProductVersionLS) != (want_ms, want_ls):
        fail(f"the fixed file and product versions are not {version}")
    if fixed.FileType != 1 or fixed.FileOS != 0x40004 or fixed.FileFlags != 0:
        fail("the fixed version info is not a released application for Windows NT")
    strings, translations = {}, []
    for info in pe.FileInfo[0]:
        for table in getattr(info, "StringTable", []):
            if table.LangID.lower() != b"040904b0":
                fail(f"string table {table.LangID} is not US English, UTF-16 (040904b0)")
            strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
        for var in getattr(info, "Var", []):
            translations.append(var.entry.get(b"Translation"))
    want = dict(STRINGS, FileVersion=version, ProductVersion=version)
    for key, value in want.items():
        if strings.get(key) != value:
            fail(f"version string {key} is {strings.get(key)!r}, not {value!r}")
    if translations != ["0x0409 0x04b0"]:
        fail(f"the version's translation is {translations}, not 0x0409 0x04b0")


def check_debug(pe, data, path):
    fh = pe.FILE_HEADER
    if fh.NumberOfSymbols != 0:
        fail(f"{fh.NumberOfSymbols} COFF symbols left in the program")
    names = section_names(pe, data)
    debug = [n for n, _ in names if n.startswith((".debug", ".zdebug", ".stab"))]
    if debug:
        fail(f"debug sections left in the program: {debug}")
    links = [s for n, s in names if n == ".gnu_debuglink"]
    if len(links) != 1:
        fail("no .gnu_debuglink section")
        return
    link = links[0].get_data()[:links[0].Misc_VirtualSize]
    name = link[:link.index(b"\0")].decode()
    crc = struct.unpack("<I", link[-4:])[0]
    if name != os.path.basename(path) + ".debug":
        fail(f".gnu_debuglink names {name}, not {os.path.basename(path)}.debug")
        return
    debug_file = os.path.join(os.path.dirname(path), name)
    if not os.path.isfile(debug_file):
        fail(f"the debug file {debug_file} is missing")
        return
    with open(debug_file, "rb") as f:
        debug_data = f.read()
    if zlib.crc32(debug_data) != crc:
        fail(f".gnu_debuglink's CRC {crc:08x} is not that of {debug_file}")
    debug_pe = pefile.PE(data=debug_data, fast_load=True)
    if ".debug_info" not in [n for n, _ in section_names(debug_pe, debug_data)]:
        fail(f"{debug_file} holds no .debug_info")


def main():
    path, version = sys.argv[1], sys.argv[2]
    with open(path, "rb") as f:
        data = f.read()
    pe = pefile.PE(data=data)
    pe32_plus = pe.OPTIONAL_HEADER.Magic == 0x20B
    arch = {0x14C: "x86", 0x8664: "amd64"}.get(pe.FILE_HEADER.Machine)
    if arch is None:
        fail(f"machine {pe.FILE_HEADER.Machine:#x} is neither i386 nor x86-64")
    if pe.OPTIONAL_HEADER.Subsystem != 2:
        fail(f"subsystem is {pe.OPTIONAL_HEADER.Subsystem}, not 2 (Windows GUI)")
    flags = pe.OPTIONAL_HEADER.DllCharacteristics
    want = DYNAMIC_BASE | NX_COMPAT | (HIGH_ENTROPY_VA if pe32_plus else 0)
    if flags & want != want:
        fail(f"DllCharacteristics {flags:#x} lacks ASLR or DEP (want {want:#x})")
    relocs = pe.OPTIONAL_HEADER.DATA_DIRECTORY[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_BASERELOC"]]
    if relocs.Size == 0 or pe.FILE_HEADER.Characteristics & 0x1:
        fail("no base relocations: the program cannot be moved by ASLR")
    if pe.FILE_HEADER.TimeDateStamp != 0:
        fail(f"the PE header carries the time stamp {pe.FILE_HEADER.TimeDateStamp}")
    check_manifest(pe, version, arch or "?")
    check_version(pe, version)
    check_debug(pe, data, path)
    for text in failures:
        print(f"check_pe: FAIL: {text}", file=sys.stderr)
    if not failures:
        print(f"check_pe: {os.path.basename(path)}: {'PE32+' if pe32_plus else 'PE32'} GUI, "
              f"ASLR and DEP, manifest (asInvoker, Windows 7 to 11) and version {version}, "
              f"stripped ({len(data)} bytes) with its debug file")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
