#!/usr/bin/env python3
"""Checks the resources built into kestrin.exe: icon group 101 with its sizes and depths, the
manifest's execution level, DPI awareness and supported system, and the version information.
Reads them with wrestool and icotool (icoutils) as Windows stores them."""
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

failures = 0
passed = 0


def check(name, actual, expected):
    global failures, passed
    if actual == expected:
        passed += 1
        print(f"PASS {name}")
    else:
        failures += 1
        print(f"FAIL {name}: {actual!r}, expected {expected!r}")


def resource(exe, kind, name=None):
    command = ["wrestool", "-x", "--raw", f"--type={kind}"]
    if name is not None:
        command.append(f"--name={name}")
    return subprocess.run(command + [exe], check=True, capture_output=True).stdout


def icon_images(exe):
    with tempfile.NamedTemporaryFile(suffix=".ico") as icon:
        subprocess.run(["wrestool", "-x", "--type=14", "--name=101", "-o", icon.name, exe], check=True)
        listing = subprocess.run(["icotool", "-l", icon.name], check=True, capture_output=True, text=True).stdout
    images = []
    for line in listing.splitlines():
        fields = dict(part[2:].split("=", 1) for part in line.split() if part.startswith("--") and "=" in part)
        images.append((int(fields["width"]), int(fields["bit-depth"])))
    return sorted(images, reverse=True)


def version_blocks(data, offset=0, end=None):
    """The VS_VERSIONINFO tree: (key, value bytes, is_text, children) for each block."""
    end = len(data) if end is None else end
    blocks = []
    while offset + 6 <= end:
        length, value_length, is_text = struct.unpack_from("<HHH", data, offset)
        if length == 0:
            break
        key_start = offset + 6
        key_end = key_start
        while data[key_end:key_end + 2] != b"\0\0":
            key_end += 2
        key = data[key_start:key_end].decode("utf-16-le")
        value_start = (key_end + 2 + 3) & ~3
        value_size = value_length * 2 if is_text else value_length
        value = data[value_start:value_start + value_size]
        children_start = (value_start + value_size + 3) & ~3
        children = version_blocks(data, children_start, offset + length)
        blocks.append((key, value, is_text, children))
        offset = (offset + length + 3) & ~3
    return blocks


def main(exe):
    check("icon group 101", icon_images(exe),
          [(256, 32), (48, 32), (48, 8), (48, 4), (32, 32), (32, 8), (32, 4), (16, 32), (16, 8), (16, 4)])

    manifest = ElementTree.fromstring(resource(exe, 24, 1))
    names = {
        "asm3": "urn:schemas-microsoft-com:asm.v3",
        "ws2016": "http://schemas.microsoft.com/SMI/2016/WindowsSettings",
        "compat": "urn:schemas-microsoft-com:compatibility.v1",
    }
    level = manifest.find(".//asm3:requestedExecutionLevel", names)
    check("execution level", level.get("level") if level is not None else None, "asInvoker")
    awareness = manifest.find(".//ws2016:dpiAwareness", names)
    check("DPI awareness", awareness.text.strip() if awareness is not None else None, "PerMonitorV2")
    systems = [os.get("Id") for os in manifest.findall(".//compat:supportedOS", names)]
    check("supports Windows 10", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}" in systems, True)

    (root,) = version_blocks(resource(exe, 16))
    key, fixed, _, children = root
    check("version resource", key, "VS_VERSION_INFO")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    check("fixed info signature", hex(signature), "0xfeef04bd")
    numbers = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    check("file version", numbers(file_ms, file_ls), (1, 0, 0, 1))
    check("product version", numbers(product_ms, product_ls), (1, 0, 0, 1))
    strings = {}
    for child_key, _, _, tables in children:
        if child_key == "StringFileInfo":
            for _, _, _, entries in tables:
                for name, value, _, _ in entries:
                    strings[name] = value.decode("utf-16-le").rstrip("\0")
    for name, expected in [("FileVersion", "1.0.0+1"), ("ProductVersion", "1.0.0+1"), ("FileDescription", "kestrin"),
                           ("InternalName", "kestrin"), ("ProductName", "kestrin"),
                           ("OriginalFilename", "kestrin.exe")]:
        check(name, strings.get(name), expected)

    print(f"{passed} passed, {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
