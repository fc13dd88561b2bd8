#!/usr/bin/env python3
"""Checks a DFXML report of zarorura-cli against the image and the saved
files: each fileobject's byte runs, read from the image, give the bytes of
the saved file (the SHA-256 of both is its hashdigest), and the runs cover
the file's size. Usage: dfxml_check.py REPORT IMAGE OUT_DIR MIN_FILES"""
import hashlib
import os
import re
import sys
import xml.etree.ElementTree as ET

report, image, out, least = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
ns = {"d": "http://www.forensicswiki.org/wiki/Category:Digital_Forensics_XML"}
root = ET.parse(report).getroot()
assert root.tag.endswith("dfxml"), root.tag
assert root.find("d:creator/d:program", ns).text == "zarorura-cli"
assert os.path.samefile(root.find("d:source/d:image_filename", ns).text, image)
CHUNK = 1 << 20


def zeros(digest, count):
    while count > 0:
        digest.update(bytes(min(count, CHUNK)))
        count -= CHUNK


def file_digest(path):
    digest, size = hashlib.sha256(), 0
    with open(path, "rb") as f:
        while chunk := f.read(CHUNK):
            digest.update(chunk)
            size += len(chunk)
    return digest.hexdigest(), size


checked = 0
with open(image, "rb") as source:
    for obj in root.findall("d:fileobject", ns):
        # Bytes that are no UTF-8 are written "\xNN".
        name = re.sub(rb"\\x([0-9a-f]{2})", lambda m: bytes([int(m.group(1), 16)]),
                      obj.find("d:filename", ns).text.encode())
        size = int(obj.find("d:filesize", ns).text)
        digest = obj.find("d:hashdigest[@type='sha256']", ns).text
        saved_digest, saved_size = file_digest(os.path.join(out.encode(), name))
        assert saved_size == size, (name, saved_size, size)
        assert saved_digest == digest, name
        runs = obj.find("d:byte_runs", ns)
        if runs is None or not runs.findall("d:byte_run", ns):
            continue  # the bytes are in the file's own record (inline, resident), not in runs
        # The file from its runs: what no run covers is a hole (zeros).
        rebuilt, at = hashlib.sha256(), 0
        for run in runs.findall("d:byte_run", ns):
            start, offset, length = int(run.get("file_offset")), int(run.get("img_offset")), int(run.get("len"))
            assert start >= at and start + length <= size, f"{name}: run at {start} out of order or past the size"
            zeros(rebuilt, start - at)
            source.seek(offset)
            left = length
            while left > 0:
                piece = source.read(min(left, CHUNK))
                assert piece, f"{name}: a run past the end of the image"
                rebuilt.update(piece)
                left -= len(piece)
            at = start + length
        zeros(rebuilt, size - at)
        assert rebuilt.hexdigest() == digest, f"{name}: the byte runs give other bytes"
        checked += 1
assert checked >= least, f"{checked} files checked through their byte runs, expected at least {least}"
print(checked, "files checked")
