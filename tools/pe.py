"""Reads a PE image (a Windows program, DLL or driver): its headers, its
sections, its import table, and the bytes at an address of the loaded image.

  image = pe.read(path)        # pe.PeError says why a file is none
  image.machine, image.magic, image.subsystem, image.subsystem_version
  image.image_size, image.image_base, image.entry, image.sections
  image.directory(pe.TLS)      # (address, size), (0, 0) when absent
  image.imports()              # [(dll in lower case, name or None, hint or ordinal)]
  image.bytes_at(address, count)

Addresses are relative to the image's base (RVAs), as the headers give them.
Only the standard library is used.
"""
import struct

# The data directories the tools look at, by index.
IMPORTS = 1
TLS = 9
DELAY_IMPORTS = 13

PE32 = 0x10B
PE32_PLUS = 0x20B
I386 = 0x14C


class PeError(Exception):
    """Why a file is not a PE image that can be read."""


class Section:
    def __init__(self, name, address, virtual_size, raw_size, raw_offset):
        self.name, self.address = name, address
        self.virtual_size, self.raw_size, self.raw_offset = virtual_size, raw_size, raw_offset

    def __repr__(self):
        return f"Section({self.name!r}, {self.address:#x}, {self.virtual_size:#x})"


class Image:
    def __init__(self, data):
        self.data = data
        if len(data) < 64 or data[:2] != b"MZ":
            raise PeError("is not an executable image (no MZ header)")
        pe, = struct.unpack_from("<I", data, 0x3C)
        if pe + 24 + 2 > len(data) or data[pe:pe + 4] != b"PE\0\0":
            raise PeError("is not a PE image (no PE header)")
        self.machine, count, _, _, _, optional_size, _ = struct.unpack_from("<HHIIIHH", data, pe + 4)
        optional = pe + 24
        self.magic, = struct.unpack_from("<H", data, optional)
        wide = self.magic == PE32_PLUS
        directories_at = optional + (112 if wide else 96)
        if optional + optional_size > len(data) or optional_size < directories_at - optional:
            raise PeError("is not a PE image (its optional header is cut short)")
        self.entry, = struct.unpack_from("<I", data, optional + 16)
        self.image_base, = struct.unpack_from("<Q" if wide else "<I", data,
                                              optional + (24 if wide else 28))
        self.image_size, = struct.unpack_from("<I", data, optional + 56)
        self.subsystem, = struct.unpack_from("<H", data, optional + 68)
        self.subsystem_version = struct.unpack_from("<HH", data, optional + 48)
        directory_count, = struct.unpack_from("<I", data, directories_at - 4)
        directory_count = min(directory_count, (optional + optional_size - directories_at) // 8)
        self.directories = [struct.unpack_from("<II", data, directories_at + 8 * i)
                            for i in range(directory_count)]
        table = optional + optional_size
        if table + 40 * count > len(data):
            raise PeError("is not a PE image (its section table is cut short)")
        self.sections = []
        for i in range(count):
            name, virtual_size, address, raw_size, raw_offset = struct.unpack_from(
                "<8sIIII", data, table + 40 * i)
            self.sections.append(Section(name.rstrip(b"\0").decode("latin-1"), address,
                                         virtual_size, raw_size, raw_offset))

    def directory(self, index):
        """(address, size) of a data directory; (0, 0) when there is none."""
        return self.directories[index] if index < len(self.directories) else (0, 0)

    def bytes_at(self, address, count):
        """COUNT bytes of the loaded image at ADDRESS, or None when they do
        not lie in one section. Bytes past a section's file data are zero,
        as the loader leaves them."""
        for s in self.sections:
            if s.address <= address and address + count <= s.address + max(s.virtual_size, s.raw_size):
                start = s.raw_offset + address - s.address
                stored = self.data[start:min(start + count, s.raw_offset + s.raw_size)]
                return stored + b"\0" * (count - len(stored))
        return None

    def text_at(self, address):
        """The zero-terminated text at ADDRESS (Latin-1), or None."""
        for s in self.sections:
            if s.address <= address < s.address + s.raw_size:
                start = s.raw_offset + address - s.address
                end = self.data.find(b"\0", start, s.raw_offset + s.raw_size)
                if end < 0:
                    return None
                return self.data[start:end].decode("latin-1")
        return None

    def imports(self):
        """The import table: (DLL in lower case, function name or None,
        the hint for a name or the ordinal), in the table's order. PeError
        when the table points outside the image."""
        address, _ = self.directory(IMPORTS)
        if not address:
            return []
        wide = self.magic == PE32_PLUS
        thunk_size, by_ordinal = (8, 1 << 63) if wide else (4, 1 << 31)
        found = []
        while True:
            descriptor = self.bytes_at(address, 20)
            if descriptor is None:
                raise PeError(f"its import table at {address:#x} lies outside its sections")
            lookup, _, _, name_at, thunks = struct.unpack("<IIIII", descriptor)
            if not (lookup or name_at or thunks):
                return found
            dll = self.text_at(name_at)
            if dll is None:
                raise PeError(f"an import's DLL name at {name_at:#x} lies outside its sections")
            at = lookup or thunks
            while True:
                raw = self.bytes_at(at, thunk_size)
                if raw is None:
                    raise PeError(f"an import of {dll} at {at:#x} lies outside its sections")
                thunk = int.from_bytes(raw, "little")
                if not thunk:
                    break
                if thunk & by_ordinal:
                    found.append((dll.lower(), None, thunk & 0xFFFF))
                else:
                    hint = self.bytes_at(thunk & 0x7FFFFFFF, 2)
                    name = self.text_at((thunk & 0x7FFFFFFF) + 2)
                    if hint is None or name is None:
                        raise PeError(f"an import of {dll} at {thunk:#x} lies outside its sections")
                    found.append((dll.lower(), name, int.from_bytes(hint, "little")))
                at += thunk_size
            address += 20


def read(path):
    """The image in the file PATH; PeError says why it is none."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise PeError(f"cannot be read ({e.strerror})")
    return Image(data)
