#!/usr/bin/env python3
"""Makes icon groups of a compiled resource file (.res) share their images.

The resource compiler stores the images of every ICON statement anew, even
when two groups come from the same .ico file. This keeps the first of each
set of byte-identical RT_ICON resources (same data, same language), drops
the others and points the RT_GROUP_ICON entries that named a dropped image
at the kept one. The loader finds an icon image by the id its group names,
so a shared image serves every group; the program only gets smaller.

Usage: share_icons.py INPUT.res OUTPUT.res
"""
import struct
import sys

RT_ICON = 3
RT_GROUP_ICON = 14


def read_name(data, pos):
    """A resource type or name: 0xFFFF and an ordinal, or a UTF-16 text."""
    if data[pos:pos + 2] == b"\xff\xff":
        return struct.unpack_from("<H", data, pos + 2)[0], pos + 4
    end = pos
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[pos:end].decode("utf-16-le"), end + 2


def parse(data):
    entries = []
    pos = 0
    while pos + 8 <= len(data):
        data_size, header_size = struct.unpack_from("<II", data, pos)
        if header_size < 32 or pos + header_size + data_size > len(data):
            raise SystemExit(f"malformed resource header at offset {pos}")
        rtype, p = read_name(data, pos + 8)
        name, p = read_name(data, p)
        p = (p + 3) & ~3
        _, _, language, _, _ = struct.unpack_from("<IHHII", data, p)
        header = data[pos:pos + header_size]
        body = data[pos + header_size:pos + header_size + data_size]
        entries.append({"type": rtype, "name": name, "language": language,
                        "header": header, "body": body})
        pos = (pos + header_size + data_size + 3) & ~3
    return entries


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    entries = parse(open(sys.argv[1], "rb").read())

    kept = {}      # (language, image bytes) -> kept id
    replace = {}   # (language, dropped id) -> kept id
    output = []
    for e in entries:
        if e["type"] == RT_ICON and isinstance(e["name"], int):
            key = (e["language"], e["body"])
            if key in kept:
                replace[(e["language"], e["name"])] = kept[key]
                continue
            kept[key] = e["name"]
        output.append(e)

    for e in output:
        if e["type"] != RT_GROUP_ICON:
            continue
        body = bytearray(e["body"])
        _, _, count = struct.unpack_from("<HHH", body, 0)
        for i in range(count):
            at = 6 + 14 * i + 12
            image_id = struct.unpack_from("<H", body, at)[0]
            new_id = replace.get((e["language"], image_id), image_id)
            struct.pack_into("<H", body, at, new_id)
        e["body"] = bytes(body)

    out = bytearray()
    for e in output:
        out += e["header"] + e["body"]
        out += b"\0" * (-len(out) % 4)
    with open(sys.argv[2], "wb") as f:
        f.write(out)
    if replace:
        print(f"share_icons: {len(replace)} duplicate icon images dropped")


if __name__ == "__main__":
    main()
