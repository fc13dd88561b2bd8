#!/usr/bin/env python3
"""Reads and rewrites fields of a FAT image for the command-line damage tests.

  fat_image.py layout IMAGE               key=value lines of the boot sector's layout
  fat_image.py entry IMAGE OFFSET         first cluster and size of the short entry at OFFSET
  fat_image.py chain IMAGE CLUSTER        the chain from CLUSTER in the first FAT
  fat_image.py cluster IMAGE CLUSTER      byte offset of CLUSTER
  fat_image.py fatbyte IMAGE COPY CLUSTER byte offset of CLUSTER's entry in FAT copy COPY
  fat_image.py setfat IMAGE CLUSTER VALUE sets CLUSTER's entry in every FAT copy
  fat_image.py setsize IMAGE OFFSET SIZE  sets the size of the short entry at OFFSET
"""
import struct
import sys


def layout(image):
    b = image[:512]
    bps = struct.unpack_from('<H', b, 11)[0]
    spc = b[13]
    reserved = struct.unpack_from('<H', b, 14)[0]
    fats = b[16]
    root_entries = struct.unpack_from('<H', b, 17)[0]
    total = struct.unpack_from('<H', b, 19)[0] or struct.unpack_from('<I', b, 32)[0]
    spf = struct.unpack_from('<H', b, 22)[0]
    root_cluster = 0
    if spf == 0:
        spf = struct.unpack_from('<I', b, 36)[0]
        root_cluster = struct.unpack_from('<I', b, 44)[0]
    root_sectors = (root_entries * 32 + bps - 1) // bps
    data = reserved + fats * spf + root_sectors
    clusters = (total - data) // spc
    bits = 12 if clusters < 4085 else 16 if clusters < 65525 else 32
    return dict(bps=bps, spc=spc, reserved=reserved, fats=fats, spf=spf, root_entries=root_entries,
                root_cluster=root_cluster, data=data, clusters=clusters, bits=bits, unit=bps * spc)


def fat_offset(l, copy, cluster):
    # FAT12 entries are a byte and a half: the caller reads two bytes.
    start = (l['reserved'] + copy * l['spf']) * l['bps']
    return start + (cluster * 3 // 2 if l['bits'] == 12 else cluster * l['bits'] // 8)


def get_fat(image, l, copy, cluster):
    at = fat_offset(l, copy, cluster)
    if l['bits'] == 12:
        v = struct.unpack_from('<H', image, at)[0]
        return v >> 4 if cluster & 1 else v & 0xFFF
    if l['bits'] == 16:
        return struct.unpack_from('<H', image, at)[0]
    return struct.unpack_from('<I', image, at)[0] & 0x0FFFFFFF


def set_fat(image, l, copy, cluster, value):
    at = fat_offset(l, copy, cluster)
    if l['bits'] == 12:
        v = struct.unpack_from('<H', image, at)[0]
        v = (v & 0x000F) | (value << 4) if cluster & 1 else (v & 0xF000) | value
        struct.pack_into('<H', image, at, v)
    elif l['bits'] == 16:
        struct.pack_into('<H', image, at, value)
    else:
        struct.pack_into('<I', image, at, value)


def main():
    command, path = sys.argv[1], sys.argv[2]
    args = [int(a, 0) for a in sys.argv[3:]]
    with open(path, 'rb') as f:
        image = bytearray(f.read())
    l = layout(image)
    if command == 'layout':
        for key, value in l.items():
            print(f'{key}={value}')
    elif command == 'entry':
        e = image[args[0]:args[0] + 32]
        high = struct.unpack_from('<H', e, 20)[0] if l['bits'] == 32 else 0
        print(high << 16 | struct.unpack_from('<H', e, 26)[0], struct.unpack_from('<I', e, 28)[0])
    elif command == 'chain':
        chain, c = [], args[0]
        end = {12: 0xFF8, 16: 0xFFF8, 32: 0x0FFFFFF8}[l['bits']]
        while 2 <= c < end and c not in chain and len(chain) <= l['clusters']:
            chain.append(c)
            c = get_fat(image, l, 0, c)
        print(' '.join(map(str, chain)))
    elif command == 'cluster':
        print((l['data'] + (args[0] - 2) * l['spc']) * l['bps'])
    elif command == 'fatbyte':
        print(fat_offset(l, args[0], args[1]))
    elif command == 'setfat':
        for copy in range(l['fats']):
            set_fat(image, l, copy, args[0], args[1])
    elif command == 'setsize':
        struct.pack_into('<I', image, args[0] + 28, args[1])
    else:
        sys.exit(f'unknown command {command}')
    if command.startswith('set'):
        with open(path, 'wb') as f:
            f.write(image)


main()
