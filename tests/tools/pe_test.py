#!/usr/bin/env python3
"""Tests of tools/pe.py, the reader of PE images.

  pe_test.py                              a small image made here, and the
                                          files it refuses
  pe_test.py --objdump PROG --samples DIR IMAGE...
                                          also the images the nt4 build
                                          links (its checker's samples in
                                          DIR and IMAGE...), each read as
                                          objdump -p reads it
"""
import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools"))
import pe  # noqa: E402

OPTIONS = None


def make_image(imports, machine=0x14C, subsystem=2, version=(4, 0), raw_size=0x200,
               virtual_size=0x300, import_at=0x1000):
    """A PE32 image of one section (.idata at 0x1000, file offset 0x200) that
    holds an import table of IMPORTS, [(dll, [name or ordinal])], at
    IMPORT_AT."""
    section = bytearray(raw_size)
    descriptors = 20 * (len(imports) + 1)
    at = descriptors  # where the next lookup table or name goes
    for index, (dll, functions) in enumerate(imports):
        lookup = at
        at += 4 * (len(functions) + 1)
        thunks = []
        for function in functions:
            if isinstance(function, int):
                thunks.append(0x80000000 | function)
            else:
                thunks.append(0x1000 + at)
                entry = struct.pack("<H", 7) + function.encode() + b"\0"
                section[at:at + len(entry)] = entry
                at += len(entry) + len(entry) % 2
        struct.pack_into(f"<{len(thunks) + 1}I", section, lookup, *thunks, 0)
        section[at:at + len(dll) + 1] = dll.encode() + b"\0"
        struct.pack_into("<IIIII", section, 20 * index, 0x1000 + lookup, 0, 0, 0x1000 + at,
                         0x1000 + lookup)
        at += len(dll) + 1
    headers = bytearray(0x200)
    headers[0:2] = b"MZ"
    struct.pack_into("<I", headers, 0x3C, 0x40)
    headers[0x40:0x44] = b"PE\0\0"
    struct.pack_into("<HHIIIHH", headers, 0x44, machine, 1, 0, 0, 0, 0xE0, 0x102)
    optional = 0x58
    struct.pack_into("<H", headers, optional, pe.PE32)
    struct.pack_into("<I", headers, optional + 16, 0x1010)  # entry
    struct.pack_into("<III", headers, optional + 28, 0x400000, 0x1000, 0x200)
    struct.pack_into("<HH", headers, optional + 48, *version)
    struct.pack_into("<II", headers, optional + 56, 0x2000, 0x200)
    struct.pack_into("<H", headers, optional + 68, subsystem)
    struct.pack_into("<I", headers, optional + 92, 16)
    struct.pack_into("<II", headers, optional + 96 + 8 * pe.IMPORTS, import_at, descriptors)
    struct.pack_into("<8sIIII", headers, optional + 0xE0, b".idata", virtual_size, 0x1000,
                     raw_size, 0x200)
    return bytes(headers + section)


class MadeImage(unittest.TestCase):
    def test_headers_sections_and_imports(self):
        image = pe.Image(make_image([("KERNEL32.dll", ["ExitProcess", 300]),
                                     ("user32.dll", ["MessageBoxA"])],
                                    subsystem=3, version=(5, 1)))
        self.assertEqual((image.machine, image.magic, image.subsystem, image.subsystem_version),
                         (0x14C, 0x10B, 3, (5, 1)))
        self.assertEqual((image.image_size, image.image_base, image.entry),
                         (0x2000, 0x400000, 0x1010))
        self.assertEqual([(s.name, s.address, s.virtual_size, s.raw_size, s.raw_offset)
                          for s in image.sections], [(".idata", 0x1000, 0x300, 0x200, 0x200)])
        self.assertEqual(image.imports(), [("kernel32.dll", "ExitProcess", 7),
                                           ("kernel32.dll", None, 300),
                                           ("user32.dll", "MessageBoxA", 7)])
        self.assertEqual(image.directory(pe.TLS), (0, 0))
        self.assertEqual(image.directory(99), (0, 0))

    def test_bytes_of_the_loaded_image(self):
        image = pe.Image(make_image([("a.dll", ["F"])]))
        # The first descriptor's lookup table, read at its address.
        lookup, = struct.unpack("<I", image.bytes_at(0x1000, 4))
        thunk, = struct.unpack("<I", image.bytes_at(lookup, 4))
        self.assertEqual(image.bytes_at(thunk, 4), b"\x07\0F\0")
        # Past the file's data, within the section's size: zeros, as loaded.
        self.assertEqual(image.bytes_at(0x11FC, 8), image.data[0x3FC:0x400] + b"\0" * 4)
        self.assertEqual(image.bytes_at(0x12F8, 8), b"\0" * 8)
        # Beyond the section, or before it: no bytes.
        self.assertIsNone(image.bytes_at(0x12FC, 8))
        self.assertIsNone(image.bytes_at(0x800, 4))

    def test_files_that_are_no_image(self):
        good = make_image([("a.dll", ["F"])])
        no_pe = bytearray(good)
        no_pe[0x40:0x44] = b"NE\0\0"
        cut = good[:0x58 + 0x40]
        cases = [(b"", "no MZ header"), (b"MZ" + b"\0" * 100, "no PE header"),
                 (bytes(no_pe), "no PE header"), (cut, "optional header is cut short"),
                 (good[:0x58 + 0xE0 + 10], "section table is cut short")]
        for data, said in cases:
            with self.subTest(said=said, size=len(data)):
                with self.assertRaisesRegex(pe.PeError, said):
                    pe.Image(data)
        with self.assertRaisesRegex(pe.PeError, r"cannot be read \(No such file"):
            pe.read(os.path.join(tempfile.gettempdir(), "no-such-image.exe"))

    def test_an_import_table_outside_the_sections_is_refused(self):
        image = pe.Image(make_image([("a.dll", ["F"])], import_at=0x5000))
        with self.assertRaisesRegex(pe.PeError, "import table at 0x5000 lies outside"):
            image.imports()


def objdump_view(path):
    """What objdump -p says of an image: its header fields, sections and
    imports, in pe.py's terms; None when it does not take the image (an
    i386 objdump refuses another machine's)."""
    result = subprocess.run([OPTIONS.objdump, "-p", "-h", path], capture_output=True, text=True)
    if result.returncode != 0 and "format not recognized" in result.stderr:
        return None
    result.check_returncode()
    text = result.stdout
    field = lambda name: int(re.search(rf"^{name}\s+([0-9a-fA-F]+)", text, re.M).group(1), 16)
    sections = [(m.group(1), int(m.group(3), 16) - field("ImageBase"), int(m.group(2), 16))
                for m in re.finditer(r"^\s*\d+ (\S+)\s+([0-9a-f]{8})\s+([0-9a-f]{8})", text, re.M)]
    imports = []
    for block in re.split(r"^\s*DLL Name: ", text, flags=re.M)[1:]:
        dll = block.split()[0].lower()
        for m in re.finditer(r"^\s+[0-9a-f]+\s+(?:(\d+)\s+(\S+)|<none>\s+([0-9a-f]+))\s*$",
                             block.split("\n\n")[0], re.M):
            imports.append((dll, m.group(2), int(m.group(1)) if m.group(1) else int(m.group(3), 16)))
    return {"magic": field("Magic"), "subsystem": field("Subsystem"),
            "version": (field("MajorSubsystemVersion"), field("MinorSubsystemVersion")),
            "size": field("SizeOfImage"), "base": field("ImageBase"),
            "entry": field("AddressOfEntryPoint"), "sections": sections, "imports": imports}


class LinkedImages(unittest.TestCase):
    def images(self):
        return [os.path.join(OPTIONS.samples, n) for n in sorted(os.listdir(OPTIONS.samples))] + \
            OPTIONS.images

    def test_each_read_as_objdump_reads_it(self):
        self.assertTrue(self.images())
        for path in self.images():
            with self.subTest(image=os.path.basename(path)):
                image = pe.read(path)
                want = objdump_view(path)
                if want is None:
                    self.assertNotEqual(image.machine, pe.I386)
                    continue
                got = {"magic": image.magic, "subsystem": image.subsystem,
                       "version": image.subsystem_version, "size": image.image_size,
                       "base": image.image_base, "entry": image.entry,
                       "sections": [(s.name, s.address, s.virtual_size) for s in image.sections],
                       "imports": image.imports()}
                self.assertEqual(got, want)

    def test_what_each_sample_was_made_to_be(self):
        read = {n: pe.read(os.path.join(OPTIONS.samples, n)) for n in os.listdir(OPTIONS.samples)}
        self.assertEqual(read["amd64.exe"].machine, 0x8664)
        self.assertEqual(read["good.exe"].machine, pe.I386)
        self.assertEqual(read["subsystem_5.exe"].subsystem_version, (5, 0))
        self.assertEqual(read["good.exe"].subsystem_version, (4, 0))
        self.assertEqual(read["console.exe"].subsystem, 3)
        self.assertEqual(read["failing_driver.sys"].subsystem, 1)
        self.assertEqual(read["failing_driver.sys"].imports(), [])
        self.assertIn(("user32.dll", "MessageBoxA"),
                      [(dll, name) for dll, name, _ in read["good.exe"].imports()])
        self.assertIn("comctl32.dll", {dll for dll, _, _ in read["foreign_dll.exe"].imports()})


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--objdump")
    parser.add_argument("--samples")
    parser.add_argument("images", nargs="*")
    OPTIONS, rest = parser.parse_known_args()
    LinkedImages = unittest.skipUnless(OPTIONS.objdump, "no images of the nt4 build given")(
        LinkedImages)
    unittest.main(argv=[sys.argv[0]] + rest)
