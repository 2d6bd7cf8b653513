#!/usr/bin/env python3
"""Writes the package's catalog file: a DER-encoded PKCS #7 signed-data
envelope (with no signer: the sample package is not signed) whose content
lists the package's member files, each with its SHA-1 digest and size.

Content layout (DER, our own):
  Catalog ::= SEQUENCE {
    version   INTEGER (1),
    name      UTF8String,           -- the catalog's own file name
    members   SEQUENCE OF Member }
  Member ::= SEQUENCE {
    fileName  UTF8String,           -- as installed, lower case
    digest    OCTET STRING,         -- SHA-1 of the file's bytes
    size      INTEGER }

"openssl asn1parse -inform DER -in FILE" shows the structure.

Usage: make_catalog.py OUTPUT.cat MEMBER...
"""
import hashlib
import os
import sys

OID_SIGNED_DATA = "1.2.840.113549.1.7.2"
OID_DATA = "1.2.840.113549.1.7.1"
OID_SHA1 = "1.3.14.3.2.26"


def der(tag, body):
    n = len(body)
    if n < 0x80:
        length = bytes([n])
    else:
        raw = n.to_bytes((n.bit_length() + 7) // 8, "big")
        length = bytes([0x80 | len(raw)]) + raw
    return bytes([tag]) + length + body


def integer(value):
    raw = value.to_bytes(max(1, (value.bit_length() + 8) // 8), "big")
    return der(0x02, raw)


def oid(text):
    parts = [int(p) for p in text.split(".")]
    body = bytearray([parts[0] * 40 + parts[1]])
    for p in parts[2:]:
        chunk = [p & 0x7F]
        p >>= 7
        while p:
            chunk.append(0x80 | (p & 0x7F))
            p >>= 7
        body += bytes(reversed(chunk))
    return der(0x06, bytes(body))


def seq(*items):
    return der(0x30, b"".join(items))


def utf8(text):
    return der(0x0C, text.encode("utf-8"))


def main():
    if len(sys.argv) < 3:
        raise SystemExit(__doc__)
    output, members = sys.argv[1], sys.argv[2:]
    entries = []
    for path in sorted(members, key=lambda p: os.path.basename(p).lower()):
        data = open(path, "rb").read()
        entries.append(seq(utf8(os.path.basename(path).lower()),
                           der(0x04, hashlib.sha1(data).digest()),
                           integer(len(data))))
    catalog = seq(integer(1), utf8(os.path.basename(output).lower()), seq(*entries))
    signed_data = seq(
        integer(1),                                   # version
        der(0x31, seq(oid(OID_SHA1), der(0x05, b""))),  # digest algorithms
        seq(oid(OID_DATA), der(0xA0, der(0x04, catalog))),  # content
        der(0x31, b""))                               # no signer infos
    content_info = seq(oid(OID_SIGNED_DATA), der(0xA0, signed_data))
    with open(output, "wb") as f:
        f.write(content_info)


if __name__ == "__main__":
    main()
