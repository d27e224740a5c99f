#!/usr/bin/env python3
"""Makes the printed invoice's face: DejaVu Sans (regular and bold) cut to the Latin letters,
punctuation and currency signs an invoice uses, renamed as its licence asks of a changed font.

The page engine writes every font a printed page uses whole into the PDF; the system's sans
serif is some 700 KB a weight, this cut a small part of that. Characters outside the cut
keep their glyph slots empty and unmapped, so the page falls back to the system's face for
them. Only the standard library is used; run it again when the character list changes:

    scripts/make-print-font.py [source folder] [output folder]
"""
import struct
import sys
from pathlib import Path

FAMILY = "Zorvane Print Sans"
KEEP_TABLES = {b"head", b"hhea", b"maxp", b"OS/2", b"hmtx", b"cmap", b"loca", b"glyf", b"name", b"post",
               b"cvt ", b"fpgm", b"prep", b"gasp"}

# Basic Latin, Latin-1, Latin Extended-A, general punctuation, and the currency signs the
# program's currency table shows (₹ among them), the minus and the narrow blanks of grouping.
RANGES = [(0x20, 0x7E), (0xA0, 0x17F), (0x2010, 0x2027), (0x2030, 0x203A), (0x20A0, 0x20BF),
          (0x2122, 0x2122), (0x2212, 0x2212), (0x202F, 0x202F), (0x2009, 0x200A)]

LICENSE = ("Copyright (c) 2003 by Bitstream, Inc. All Rights Reserved. Bitstream Vera is a trademark of "
           "Bitstream, Inc. DejaVu changes are in public domain. Cut from DejaVu Sans to a Latin subset "
           "and renamed, under the Bitstream Vera licence, which is reproduced in "
           "frontend/src/screens/invoicing/fonts/LICENSE.")


def u16(b, o): return struct.unpack_from(">H", b, o)[0]
def i16(b, o): return struct.unpack_from(">h", b, o)[0]
def u32(b, o): return struct.unpack_from(">I", b, o)[0]


def checksum(data: bytes) -> int:
    data += b"\0" * (-len(data) % 4)
    return sum(struct.unpack(f">{len(data) // 4}I", data)) & 0xFFFFFFFF


def read_tables(font: bytes) -> dict:
    n = u16(font, 4)
    out = {}
    for i in range(n):
        tag, _, off, length = struct.unpack_from(">4sIII", font, 12 + 16 * i)
        out[tag] = font[off:off + length]
    return out


def cmap_map(cmap: bytes) -> dict:
    """Code point to glyph from the Windows Unicode subtable (format 12 or 4)."""
    best = None
    for i in range(u16(cmap, 2)):
        plat, enc, off = struct.unpack_from(">HHI", cmap, 4 + 8 * i)
        fmt = u16(cmap, off)
        if plat == 3 and enc == 10 and fmt == 12:
            best = (12, off)
        elif plat == 3 and enc == 1 and fmt == 4 and best is None:
            best = (4, off)
    if best is None:
        raise SystemExit("no Windows Unicode cmap")
    fmt, off = best
    m = {}
    if fmt == 12:
        for g in range(u32(cmap, off + 12)):
            start, end, gid = struct.unpack_from(">III", cmap, off + 16 + 12 * g)
            for cp in range(start, end + 1):
                m[cp] = gid + cp - start
        return m
    segx2 = u16(cmap, off + 6)
    ends = off + 14
    starts = ends + segx2 + 2
    deltas = starts + segx2
    ranges = deltas + segx2
    for s in range(segx2 // 2):
        end, start = u16(cmap, ends + 2 * s), u16(cmap, starts + 2 * s)
        delta, ro = i16(cmap, deltas + 2 * s), u16(cmap, ranges + 2 * s)
        for cp in range(start, end + 1):
            if cp == 0xFFFF:
                continue
            if ro == 0:
                gid = (cp + delta) & 0xFFFF
            else:
                gid = u16(cmap, ranges + 2 * s + ro + 2 * (cp - start))
                if gid:
                    gid = (gid + delta) & 0xFFFF
            if gid:
                m[cp] = gid
    return m


def build_cmap(m: dict) -> bytes:
    """One format 4 subtable (Windows Unicode, BMP) with runs of consecutive glyphs."""
    segs = []
    for cp in sorted(m):
        if segs and cp == segs[-1][1] + 1 and m[cp] - cp == segs[-1][2]:
            segs[-1][1] = cp
        else:
            segs.append([cp, cp, m[cp] - cp])
    segs.append([0xFFFF, 0xFFFF, 1])
    n = len(segs)
    search = 2 * (1 << (n.bit_length() - 1))
    sub = struct.pack(">HHHHHHH", 4, 0, 0, 2 * n, search, (search // 2).bit_length() - 1, 2 * n - search)
    sub += b"".join(struct.pack(">H", s[1]) for s in segs) + b"\0\0"
    sub += b"".join(struct.pack(">H", s[0]) for s in segs)
    sub += b"".join(struct.pack(">h", ((s[2] + 0x8000) & 0xFFFF) - 0x8000) for s in segs)
    sub += b"\0\0" * n
    sub = sub[:2] + struct.pack(">H", len(sub)) + sub[4:]
    return struct.pack(">HHHHI", 0, 1, 3, 1, 12) + sub


def components(glyph: bytes):
    if len(glyph) < 10 or i16(glyph, 0) >= 0:
        return
    at = 10
    while True:
        flags, gid = u16(glyph, at), u16(glyph, at + 2)
        yield gid
        at += 4 + (4 if flags & 0x0001 else 2)
        at += 2 if flags & 0x0008 else 4 if flags & 0x0040 else 8 if flags & 0x0080 else 0
        if not flags & 0x0020:
            return


def build_name(subfamily: str) -> bytes:
    full = FAMILY if subfamily == "Regular" else f"{FAMILY} {subfamily}"
    ps = FAMILY.replace(" ", "") + "-" + subfamily
    strings = {0: LICENSE, 1: FAMILY, 2: subfamily, 3: f"{ps} 2.37", 4: full, 5: "Version 2.37", 6: ps, 13: LICENSE}
    records, store = b"", b""
    for nid, text in strings.items():
        data = text.encode("utf-16-be")
        records += struct.pack(">HHHHHH", 3, 1, 0x409, nid, len(data), len(store))
        store += data
    return struct.pack(">HHH", 0, len(strings), 6 + len(records)) + records + store


def cut(src: Path, dst: Path, subfamily: str) -> None:
    tables = read_tables(src.read_bytes())
    head = bytearray(tables[b"head"])
    num_glyphs = u16(tables[b"maxp"], 4)
    long_loca = i16(head, 50) == 1
    loca_raw = tables[b"loca"]
    loca = [u32(loca_raw, 4 * i) if long_loca else 2 * u16(loca_raw, 2 * i) for i in range(num_glyphs + 1)]
    glyf = tables[b"glyf"]
    glyph = lambda g: glyf[loca[g]:loca[g + 1]]

    full = cmap_map(tables[b"cmap"])
    kept_map = {cp: g for cp, g in full.items() if any(a <= cp <= b for a, b in RANGES) and cp <= 0xFFFF}
    keep = {0} | set(kept_map.values())
    todo = list(keep)
    while todo:
        for c in components(glyph(todo.pop())):
            if c not in keep:
                keep.add(c)
                todo.append(c)

    new_glyf, offsets = bytearray(), []
    for g in range(num_glyphs):
        offsets.append(len(new_glyf))
        if g in keep:
            new_glyf += glyph(g)
            new_glyf += b"\0" * (-len(new_glyf) % 4)
    offsets.append(len(new_glyf))
    struct.pack_into(">h", head, 50, 1)
    struct.pack_into(">I", head, 8, 0)
    post = bytearray(tables[b"post"][:32])
    struct.pack_into(">I", post, 0, 0x00030000)

    out_tables = {tag: data for tag, data in tables.items() if tag in KEEP_TABLES}
    out_tables.update({b"head": bytes(head), b"glyf": bytes(new_glyf), b"loca": struct.pack(f">{len(offsets)}I", *offsets),
                       b"cmap": build_cmap(kept_map), b"name": build_name(subfamily), b"post": bytes(post)})

    tags = sorted(out_tables)
    n = len(tags)
    search = 16 * (1 << (n.bit_length() - 1))
    header = struct.pack(">IHHHH", 0x00010000, n, search, (search // 16).bit_length() - 1, 16 * n - search)
    offset = 12 + 16 * n
    directory, body = b"", b""
    for tag in tags:
        data = out_tables[tag]
        directory += struct.pack(">4sIII", tag, checksum(data), offset + len(body), len(data))
        body += data + b"\0" * (-len(data) % 4)
    font = bytearray(header + directory + body)
    head_at = offset + sum(len(out_tables[t]) + (-len(out_tables[t]) % 4) for t in tags[:tags.index(b"head")])
    struct.pack_into(">I", font, head_at + 8, (0xB1B0AFBA - checksum(bytes(font))) & 0xFFFFFFFF)
    dst.write_bytes(bytes(font))
    print(f"{dst}: {len(font)} bytes, {len(kept_map)} characters, {len(keep)} glyphs")


if __name__ == "__main__":
    src = Path(sys.argv[1] if len(sys.argv) > 1 else "/usr/share/fonts/truetype/dejavu")
    dst = Path(sys.argv[2] if len(sys.argv) > 2 else Path(__file__).resolve().parent.parent / "frontend/src/screens/invoicing/fonts")
    dst.mkdir(parents=True, exist_ok=True)
    cut(src / "DejaVuSans.ttf", dst / "print-sans-regular.ttf", "Regular")
    cut(src / "DejaVuSans-Bold.ttf", dst / "print-sans-bold.ttf", "Bold")
