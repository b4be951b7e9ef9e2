"""Prints the SHA-256 of a JPEG's APPn-stripped form: the file without SOI and without the
application segments (APP0..APP15) that follow it, fill bytes before them included.

Written apart from the C++ walker, from the JPEG marker rules alone, as its oracle.
"""
import hashlib
import sys

data = open(sys.argv[1], "rb").read()
assert data[:2] == b"\xff\xd8", "no SOI"
pos = 2
while True:
    start = pos
    while data[pos] == 0xFF and data[pos + 1] == 0xFF:
        pos += 1
    assert data[pos] == 0xFF, "expected a marker"
    marker = data[pos + 1]
    if not 0xE0 <= marker <= 0xEF:
        pos = start
        break
    length = int.from_bytes(data[pos + 2:pos + 4], "big")
    pos += 2 + length
print(hashlib.sha256(data[pos:]).hexdigest())
