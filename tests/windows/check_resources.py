#!/usr/bin/python3
"""Reads the built Windows executable's resources back with pefile and compares them with what the
program must carry: the icon group (six 32-bit images, 32, 16, 24, 48, 64 and 256 pixels, in this
order, from the logo), the version block and a manifest that declares only Common Controls 6.

Usage: check_resources.py TARVOLINK.EXE COMPANY
"""
import re
import struct
import sys

import pefile

RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24


def resources(pe, kind):
    """{id: bytes} of one resource type."""
    out = {}
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != kind:
            continue
        for name in entry.directory.entries:
            for language in name.directory.entries:
                data = language.data.struct
                out[name.id] = pe.get_data(data.OffsetToData, data.Size)
    return out


def main():
    exe, company = sys.argv[1], sys.argv[2]
    pe = pefile.PE(exe)
    failures = []

    def check(what, got, want):
        if got != want:
            failures.append(f"{what}: got {got!r}, want {want!r}")

    groups = resources(pe, RT_GROUP_ICON)
    check("icon groups", len(groups), 1)
    group = next(iter(groups.values()))
    _, kind, count = struct.unpack_from("<HHH", group, 0)
    check("icon group type", kind, 1)
    icons = resources(pe, RT_ICON)
    sizes = []
    for i in range(count):
        width, height, colours, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        sizes.append(width or 256)
        check(f"image {i} square", width, height)
        check(f"image {i} bits", bits, 32)
        check(f"image {i} planes", planes, 1)
        image = icons.get(icon_id, b"")
        check(f"image {i} stored size", len(image), size)
        if image.startswith(b"\x89PNG"):
            check(f"image {i} PNG size", struct.unpack_from(">II", image, 16), (width or 256, height or 256))
            check(f"image {i} PNG colour type (RGBA)", image[25], 6)
    check("icon sizes in order", sizes, [32, 16, 24, 48, 64, 256])

    fixed = pe.VS_FIXEDFILEINFO[0]
    check("file version", (fixed.FileVersionMS, fixed.FileVersionLS), (0x00000001, 0x00030000))
    check("product version", (fixed.ProductVersionMS, fixed.ProductVersionLS), (0x00000001, 0x00030000))
    strings = {}
    for info in pe.FileInfo[0]:
        if info.Key == b"StringFileInfo":
            for table in info.StringTable:
                strings.update({k.decode(): v.decode() for k, v in table.entries.items()})
    for key, want in [("FileVersion", "0.1.3"), ("ProductVersion", "0.1.3"), ("ProductName", "TarvoLink"),
                      ("FileDescription", "TarvoLink"), ("CompanyName", company)]:
        check(key, strings.get(key), want)

    manifests = resources(pe, RT_MANIFEST)
    check("manifest ids", sorted(manifests), [1])
    manifest = manifests.get(1, b"").decode("utf-8")
    identities = re.findall(r"<assemblyIdentity\b[^>]*>", manifest)
    check("manifest dependencies", len(identities), 1)
    check("common controls", bool(re.search(r'name="Microsoft.Windows.Common-Controls"', manifest)), True)
    check("common controls version", bool(re.search(r'version="6.0.0.0"', manifest)), True)
    for other in ("trustInfo", "compatibility", "application", "file"):
        check(f"manifest declares no <{other}>", f"<{other}" in manifest, False)

    if failures:
        print("\n".join(failures))
        return 1
    print(f"resources of {exe}: icon group {sizes}, version 0.1.3.0, Common Controls 6 manifest")
    return 0


if __name__ == "__main__":
    sys.exit(main())
