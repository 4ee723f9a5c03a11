#!/usr/bin/python3
"""Reads a built Windows tarvolink.exe back and checks that it is a release: its build type (the
version block's debug flag, debugging sections), the update key it trusts, the update endpoint and
every address compiled into it, the page's included (the page's files are Brotli-compressed in the
asset table, found through the pointers of its rows). Fails on a debugging build, on the demo
update key (the one in CMakePresets.json's dev preset), on an extra trusted root and on any
loopback address.

Usage: check_release_settings.py TARVOLINK.EXE CMAKEPRESETS.JSON
Prints what it read; the last line names every failure.
"""
import base64
import ipaddress
import json
import re
import struct
import sys

import brotli
import pefile

VS_FF_DEBUG = 0x1
KEY_PREFIX = base64.b64encode(b"untrusted comment:")[:24]  # whole Base64 groups only
URL = re.compile(rb"(?i)\b(?:https?|wss?)://(\[[0-9a-f:.]+\]|[a-z0-9_.-]+)")


def key_id(key_base64):
    """The minisign key id (as minisign prints it) of a Base64 public-key file, and its key bytes."""
    lines = base64.b64decode(key_base64).decode("utf-8").splitlines()
    raw = base64.b64decode(lines[1])
    if len(raw) != 42 or raw[:2] != b"Ed":
        raise ValueError("not a minisign Ed25519 public key")
    return raw[2:10][::-1].hex().upper(), raw[2:]


def loopback(host):
    host = host.strip("[]").lower().rstrip(".")
    if host == "localhost" or host.endswith(".localhost"):
        return True
    try:
        address = ipaddress.ip_address(host)
    except ValueError:
        return False
    return address.is_loopback or address.is_unspecified


def section_names(pe, data):
    """The sections' names; a name longer than eight bytes ("/4") is in the COFF string table."""
    header = pe.FILE_HEADER
    table = header.PointerToSymbolTable + 18 * header.NumberOfSymbols
    names = []
    for section in pe.sections:
        name = section.Name.rstrip(b"\0")
        if name.startswith(b"/") and name[1:].isdigit() and header.PointerToSymbolTable:
            start = table + int(name[1:])
            name = data[start:data.index(b"\0", start)]
        names.append(name.decode("ascii", "replace"))
    return names


def strings(data):
    """ASCII and UTF-16LE texts of at least 6 characters."""
    for found in re.finditer(rb"[\x20-\x7e]{6,}", data):
        yield found.group()
    for found in re.finditer(rb"(?:[\x20-\x7e]\x00){6,}", data):
        yield found.group().decode("utf-16-le").encode()


def assets(pe, data):
    """{path: bytes} of the page's files, from the asset table: rows of (path length, path pointer,
    data pointer, data size), eight bytes each, with the image base's addresses."""
    base = pe.OPTIONAL_HEADER.ImageBase

    def offset(va):
        try:
            return pe.get_offset_from_rva(va - base)
        except pefile.PEFormatError:
            return None

    def row(at):
        if at < 0 or at + 32 > len(data):
            return None
        length, path_va, data_va, size = struct.unpack_from("<QQQQ", data, at)
        path_at, data_at = offset(path_va), offset(data_va)
        if path_at is None or data_at is None or not 0 < length < 512 or not 0 < size <= len(data):
            return None
        path = data[path_at:path_at + length]
        if not path.startswith(b"/") or not all(0x20 < c < 0x7f for c in path):
            return None
        return path.decode(), data[data_at:data_at + size]

    for found in re.finditer(re.escape(b"/index.html"), data):
        va = base + pe.get_rva_from_offset(found.start())
        for pointer in re.finditer(re.escape(struct.pack("<Q", va)), data):
            first = pointer.start() - 8
            if row(first) is None or row(first)[0] != "/index.html":
                continue
            while row(first - 32):
                first -= 32
            table = {}
            at = first
            while (entry := row(at)) is not None:
                table[entry[0]] = brotli.decompress(entry[1])
                at += 32
            return table
    return {}


def main():
    exe, presets_file = sys.argv[1], sys.argv[2]
    failures = []
    with open(presets_file, encoding="utf-8") as f:
        presets = {p["name"]: p for p in json.load(f)["configurePresets"]}
    demo_id, demo_key = key_id(presets["dev"]["cacheVariables"]["TARVO_UPDATE_PUBKEY"])

    pe = pefile.PE(exe)
    data = pe.__data__[:]

    # Build type.
    flags = pe.VS_FIXEDFILEINFO[0].FileFlags & pe.VS_FIXEDFILEINFO[0].FileFlagsMask
    debug_sections = sorted(n for n in section_names(pe, data) if n.startswith(".debug"))
    print(f"version block flags: {flags:#x}; debugging sections: {', '.join(debug_sections) or 'none'}")
    if flags & VS_FF_DEBUG:
        failures.append("the version block marks a debugging build (VS_FF_DEBUG)")
    if debug_sections:
        failures.append(f"debugging sections {', '.join(debug_sections)}: not a release build")

    texts = set(strings(data))

    # The update key.
    keys = sorted({t[t.index(KEY_PREFIX):].decode() for t in texts if KEY_PREFIX in t})
    ids = []
    for key in keys:
        try:
            found_id, found_key = key_id(key)
        except ValueError as err:
            failures.append(f"an unreadable update key {key[:24]}...: {err}")
            continue
        ids.append(found_id)
        if found_id == demo_id or found_key == demo_key:
            failures.append(f"the demo update key {found_id}, whose secret key is in the repository")
    print(f"update key id: {', '.join(ids) or 'none'}")
    if len(keys) != 1:
        failures.append(f"expected one update key, found {len(keys)}")

    # Addresses: the executable's own and the page's.
    page = assets(pe, data)
    print(f"page files in the asset table: {len(page)}")
    if "/index.html" not in page:
        failures.append("the page's asset table was not found")
    hosts = {}
    for where, blobs in [("executable", texts), *((f"page {p}", [b]) for p, b in page.items())]:
        for blob in blobs:
            for found in URL.finditer(blob):
                hosts.setdefault(found.group(1).decode().lower(), set()).add(where)
            if where == "executable" and re.search(rb"(?i)\.pem$", blob):
                failures.append(f"a certificate file named in the executable (an extra trusted root?): {blob.decode()}")
    endpoints = sorted({m.group().decode() for t in texts for m in re.finditer(rb"\S+/downloads/latest\.json", t)})
    print(f"update endpoint: {', '.join(endpoints) or 'none'}")
    if len(endpoints) != 1 or not endpoints[0].startswith("https://"):
        failures.append(f"expected one https update endpoint, found {endpoints}")
    print("hosts the page names: " + ", ".join(sorted(h for h, places in hosts.items()
                                                    if any(p.startswith("page") for p in places))))
    for host, places in sorted(hosts.items()):
        if loopback(host):
            failures.append(f"loopback address {host} in the {', '.join(sorted(places))}")
    for loose in (b"127.0.0.1", b"[::1]"):
        if any(loose in t for t in texts) or any(loose in b for b in page.values()):
            failures.append(f"loopback address {loose.decode()} in the executable or its page")

    if failures:
        print("NOT A RELEASE: " + "; ".join(dict.fromkeys(failures)))
        return 1
    print(f"{exe}: a release build")
    return 0


if __name__ == "__main__":
    sys.exit(main())
