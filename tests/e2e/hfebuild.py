"""Writes disks as HFE files (the HxC floppy emulator's form): every track laid out as an IBM
MFM track (gaps, sync marks with a missing clock, ID and data marks, CRC-16-CCITT), encoded
into cells, and stored side by side in 256-byte halves of 512-byte blocks, the first cell of
each byte in its bit 0.

The tracks come as d88build's lists of Sector (formbuild.tracks_of with its edits), whose
status picks a fault: STATUS_DATA_CRC writes a wrong data CRC, STATUS_ID_CRC a wrong ID CRC,
STATUS_NO_DATA_MARK the ID mark alone; a track of None holds no sector at all (a track the
drive found unformatted).  Revision 3 files ("HXCHFEV3") also carry the opcodes of that
revision inside the sectors' data, which a reader has to take out before decoding.
"""

from typing import NamedTuple

import d88build as d88
import imagebuild as ib

SIGNATURE_1 = b'HXCPICFE'
SIGNATURE_3 = b'HXCHFEV3'

NOP, SETINDEX, SETBITRATE, SKIPBITS, RAND = 0x0F, 0x8F, 0x4F, 0xCF, 0x2F


def crc16(data, crc=0xFFFF):
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021) if crc & 0x8000 else crc << 1
            crc &= 0xFFFF
    return crc


def _reverse(byte):
    return int('{:08b}'.format(byte)[::-1], 2)


REVERSED = bytes(_reverse(b) for b in range(256))


def _mfm(last, value):
    word = 0
    for i in range(7, -1, -1):
        bit = (value >> i) & 1
        word = (word << 2) | ((1 if last == 0 and bit == 0 else 0) << 1) | bit
        last = bit
    return word


# The cells of each byte after a data bit of 0 and of 1, as the two file bytes they make.
_FILE_CELLS = [[bytes([REVERSED[_mfm(last, v) >> 8], REVERSED[_mfm(last, v) & 0xFF]]) for v in range(256)]
               for last in (0, 1)]


class Cells:
    """A track's cells as they are built, as the file's bytes (two a data byte)."""

    def __init__(self):
        self.out = bytearray()
        self.last = 0        # the last data bit written

    def bytes(self, values):
        cells = _FILE_CELLS
        last = self.last
        parts = []
        for v in values:
            parts.append(cells[last][v])
            last = v & 1
        self.out += b''.join(parts)
        self.last = last

    def sync(self, value, count=3):
        # A1 without the clock between its bits 4 and 5 (0x4489); C2 without the one between
        # 3 and 4 (0x5224).
        word = _mfm(self.last, value) & (0xFFDF if value == 0xA1 else 0xFF7F)
        for _ in range(count):
            self.out += bytes([REVERSED[word >> 8], REVERSED[word & 0xFF]])
        self.last = value & 1

    def __len__(self):
        return len(self.out) // 2

    def file_bytes(self):
        return self.out


def _sector_fields(cells, sector, gap3):
    ident = bytes([sector.c, sector.h, sector.r, sector.n])
    crc = crc16(b'\xA1\xA1\xA1\xFE' + ident)
    if sector.status == d88.STATUS_ID_CRC:
        crc ^= 0x5A5A
    cells.bytes(bytes(12))
    cells.sync(0xA1)
    cells.bytes(b'\xFE' + ident + crc.to_bytes(2, 'big'))
    cells.bytes(b'\x4E' * 22)
    if sector.status == d88.STATUS_NO_DATA_MARK:
        cells.bytes(bytes(12 + 4 + len(sector.data) + 2))
    else:
        mark = b'\xF8' if sector.deleted else b'\xFB'
        crc = crc16(b'\xA1\xA1\xA1' + mark + sector.data)
        if sector.status == d88.STATUS_DATA_CRC:
            crc ^= 0x0001
        cells.bytes(bytes(12))
        cells.sync(0xA1)
        cells.bytes(mark + sector.data + crc.to_bytes(2, 'big'))
    cells.bytes(b'\x4E' * gap3)


def side_cells(sectors, turn, gap3):
    """One side's file bytes: one turn of `turn` data bytes (2 x turn file bytes)."""
    cells = Cells()
    cells.bytes(b'\x4E' * 80)
    cells.bytes(bytes(12))
    cells.sync(0xC2)
    cells.bytes(b'\xFC' + b'\x4E' * 50)
    for sector in sectors or []:
        _sector_fields(cells, sector, gap3)
    assert len(cells) <= turn, (len(cells), turn)
    cells.bytes(b'\x4E' * (turn - len(cells)))
    return cells.file_bytes()


def with_opcodes(side, rate):
    """Revision 3: a SETINDEX at the start, and inside the first sector's data a NOP, a
    SETBITRATE of the disk's own rate and one byte written as two halves after SKIPBITS 4
    each: none of them changes a cell the reader keeps, so the sectors read as before."""
    out = bytearray([SETINDEX]) + side
    at = 1 + 2 * (146 + 60 + 40)  # inside the first data field
    byte = out[at]
    halves = bytes([SKIPBITS, 4, (byte << 4) & 0xF0, SKIPBITS, 4, byte & 0xF0])
    out[at:at + 1] = bytes([NOP, SETBITRATE, 18000 // rate]) + halves
    return out


class Drive(NamedTuple):
    """How a disk turns: its bit rate (kbit/s), rpm, the gap after each sector and the header's
    interface mode."""
    rate: int
    rpm: int
    gap3: int
    mode: int = 0


# The drive of each media type; 5.25" 360 KB disks turn at 300 rpm in a 360 KB drive.
DRIVES = {1: Drive(500, 360, 0x74, 1), 2: Drive(500, 360, 0x54, 1), 3: Drive(500, 300, 0x6C, 1),
          4: Drive(250, 300, 0x50), 5: Drive(250, 300, 0x50), 6: Drive(250, 300, 0x50), 7: Drive(250, 300, 0x50)}
# DMF's 21 sectors fit one turn only with a short gap.
DMF_DRIVE = Drive(500, 300, 0x0C, 1)


def shifted(side, cells):
    """The side's file bytes with `cells` cells of no flux before its first."""
    value = int.from_bytes(side, 'little') << cells
    return bytearray(value.to_bytes(len(side) + 2, 'little'))


def hfe(tracks, drive, heads=2, revision=1, rotate=0, shift=False, edit_header=None, edit_list=None):
    """The HFE file of the tracks (index cylinder x 2 + head). `rotate` moves each side's index
    that many data bytes into it, so that a sector runs across it; `shift` starts the cells of
    track t (2 x cylinder + head) t % 16 cells later, so that the fields lie at every offset
    within a byte, on clock cells and data cells alike; edit_header and edit_list may change
    the header's and the track list's block before they are written."""
    cylinders = (len(tracks) + 1) // 2
    turn = drive.rate * 1000 * 60 // drive.rpm // 8  # data bytes of one turn
    header = bytearray(b'\xFF' * 512)
    header[0:8] = SIGNATURE_1 if revision == 1 else SIGNATURE_3
    header[8:12] = bytes([0, cylinders, heads, 0])
    header[12:14] = drive.rate.to_bytes(2, 'little')
    header[14:16] = drive.rpm.to_bytes(2, 'little')
    header[16:18] = bytes([drive.mode, 0])
    header[18:20] = (1).to_bytes(2, 'little')
    if edit_header:
        edit_header(header)
    body = bytearray()
    entries = bytearray(b'\xFF' * 512)
    block = 2
    for c in range(cylinders):
        sides = []
        for h in range(2):
            t = c * 2 + h
            sectors = tracks[t] if t < len(tracks) and h < heads else None
            side = side_cells(sectors, turn, drive.gap3)
            if rotate:
                side = side[2 * rotate:] + side[:2 * rotate]
            if shift:
                side = shifted(side, t % 16)
            if revision == 3:
                side = with_opcodes(side, drive.rate)
            sides.append(side)
        length = max(len(s) for s in sides)
        sides = [s.ljust(length, bytes([REVERSED[0xAA]])) for s in sides]
        data = bytearray()
        for at in range(0, length, 256):
            data += sides[0][at:at + 256].ljust(256, b'\xFF') + sides[1][at:at + 256].ljust(256, b'\xFF')
        entries[c * 4:c * 4 + 4] = block.to_bytes(2, 'little') + (2 * length).to_bytes(2, 'little')
        body += data
        block += len(data) // 512
    if edit_list:
        edit_list(entries)
    return bytes(header) + bytes(entries) + bytes(body)


def from_raw(raw, media, edit=None, drive=None, **options):
    """The HFE file of a raw image of the media type; edit(t, sectors) as formbuild.tracks_of."""
    tracks = d88.raw_tracks(raw, media)
    if edit is not None:
        tracks = [edit(t, list(sectors)) for t, sectors in enumerate(tracks)]
    return hfe(tracks, drive or DRIVES[media], ib.GEOMETRIES[media].heads, **options)
