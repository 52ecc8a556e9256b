"""Writes the disk of a raw image (made by mkfs.fat and mtools through imagebuild) in the other
record-based and compressed forms: NFD (both revisions), DIM and IMD by this module, from the
form descriptions; IMD, TeleDisk and CopyQM also by `dsktrans` of libdsk-utils, an independent
writer.

The tracks come as d88build's lists of Sector (d88build.raw_tracks), so that d88build.changing
and the like edit them: a Sector's status is the NFD controller status (not 0: read with an
error) and, for IMD, picks the data record's type (IMD_TYPES); a track of None is not stored.
"""

import os
import subprocess
import tempfile
from typing import NamedTuple

import d88build as d88
import imagebuild as ib
from d88build import Sector

# NFD
NFD_SIGNATURE_0 = b'T98FDDIMAGE.R0\0\0'
NFD_SIGNATURE_1 = b'T98FDDIMAGE.R1\0\0'
NFD_TABLE = 0x120
NFD0_TRACKS = 163
NFD0_RECORDS = 26
NFD1_TRACKS = 164
NFD1_TABLES_END = NFD_TABLE + 4 * NFD1_TRACKS + 16
PDA = {1: 0x90, 2: 0x90, 3: 0x30, 4: 0x10, 5: 0x10, 6: 0x10, 7: 0x10}

# DIM
DIM_MEDIA = {1: 0x00, 2: 0x02, 3: 0x09}
DIM_HEADER_SIZE = 256
DIM_FLAGS = 170

# IMD data record types by d88build status: good, data CRC error, and no data at all.
IMD_TYPES = {d88.STATUS_GOOD: 1, d88.STATUS_DATA_CRC: 5, d88.STATUS_NO_DATA_MARK: 0}


def tracks_of(raw, media, edit=None):
    tracks = d88.raw_tracks(raw, media)
    if edit is not None:
        tracks = [edit(t, list(sectors)) for t, sectors in enumerate(tracks)]
    return tracks


def _nfd_header(signature, header_size, media, comment=b''):
    heads = ib.GEOMETRIES[media].heads
    out = bytearray(signature) + comment[:0xFF].ljust(0x100, b'\0')
    out += header_size.to_bytes(4, 'little') + bytes([0, heads]) + bytes(10)
    assert len(out) == NFD_TABLE
    return out


def _nfd_record(sector, media, revision):
    out = bytes([sector.c, sector.h, sector.r, sector.n, 1, sector.deleted and 1,
                 sector.status, 0, 0, 0])
    out += (bytes([0, PDA[media]]) if revision == 1 else bytes([PDA[media]]))
    return out.ljust(16, b'\0')


def nfd0(raw, media, edit=None, header_size=None):
    """Revision 0: the fixed table of 163 x 26 records, then the data of every record."""
    tracks = tracks_of(raw, media, edit)
    table = bytearray()
    data = bytearray()
    for t in range(NFD0_TRACKS):
        sectors = tracks[t] if t < len(tracks) and tracks[t] is not None else []
        for k in range(NFD0_RECORDS):
            if k < len(sectors):
                table += _nfd_record(sectors[k], media, 0)
                data += sectors[k].data
            else:
                table += b'\xFF' * 4 + bytes(12)
    start = NFD_TABLE + len(table)
    return bytes(_nfd_header(NFD_SIGNATURE_0, start if header_size is None else header_size, media)
                 + table + data)


def nfd1(raw, media, edit=None, specials=None, positions=None):
    """Revision 1: the track positions, each track's record lists, then the data part track
    after track. specials maps a track to a list of (length, repeats) special reads, whose
    data follows the track's sectors; positions(list) may change the positions written."""
    tracks = tracks_of(raw, media, edit)
    specials = specials or {}
    lists = bytearray()
    data = bytearray()
    offsets = [0] * NFD1_TRACKS
    for t, sectors in enumerate(tracks):
        if sectors is None:
            continue
        extra = specials.get(t, [])
        offsets[t] = NFD1_TABLES_END + len(lists)
        lists += len(sectors).to_bytes(2, 'little') + len(extra).to_bytes(2, 'little') + bytes(12)
        for s in sectors:
            lists += _nfd_record(s, media, 1)
            data += s.data
        for length, repeats in extra:
            lists += bytes(9) + bytes([repeats]) + length.to_bytes(4, 'little') + bytes(2)
            data += bytes([0x4E]) * (length * (repeats + 1))
    if positions is not None:
        offsets = positions(offsets)
    start = NFD1_TABLES_END + len(lists)
    head = _nfd_header(NFD_SIGNATURE_1, start, media)
    head += b''.join(o.to_bytes(4, 'little') for o in offsets) + bytes(16)
    return bytes(head + lists + data)


def dim(raw, media, absent=(), media_byte=None, flags=None):
    """A DIM file: media byte, 170 track flags, the signature, then the stored tracks."""
    g = ib.GEOMETRIES[media]
    if flags is None:
        flags = [0 if t in absent or t >= g.tracks else 1 for t in range(DIM_FLAGS)]
    header = bytearray(DIM_HEADER_SIZE)
    header[0] = DIM_MEDIA[media] if media_byte is None else media_byte
    header[1:1 + DIM_FLAGS] = bytes(flags)
    header[0xAB:0xAB + 15] = b'DIFC HEADER    '
    body = b''.join(raw[t * g.track_bytes:(t + 1) * g.track_bytes]
                    for t in range(g.tracks) if flags[t] == 1)
    return bytes(header) + body


def imd(raw, media, edit=None, compress=True, comment=b'written by the tests'):
    """An IMD file of the tracks: a sector holding one byte value is stored as that byte
    (type 2, or 6 under a data error) when compress is set."""
    g = ib.GEOMETRIES[media]
    mode = 0 if g.sector_size == 1024 or g.sectors_per_track >= 15 else 5
    return imd_of_tracks(tracks_of(raw, media, edit), mode, compress, comment)


def imd_of_tracks(tracks, mode, compress=True, comment=b'written by the tests'):
    """An IMD file of a list of tracks (index cylinder x 2 + head), all written in `mode`."""
    out = bytearray(b'IMD 1.18: 01/01/2000 00:00:00\r\n' + comment + b'\x1A')
    for t, sectors in enumerate(tracks):
        if sectors is None:
            continue
        out += bytes([mode, t // 2, t % 2, len(sectors), len(sectors[0].data).bit_length() - 8])
        out += bytes(s.r for s in sectors)
        for s in sectors:
            kind = IMD_TYPES[s.status]
            if kind == 0:
                out.append(0)
            elif compress and s.data == bytes([s.data[0]]) * len(s.data):
                out += bytes([kind + 1, s.data[0]])
            else:
                out += bytes([kind]) + s.data
    return bytes(out)


class Layout(NamedTuple):
    """A disk's geometry as libdsk and the form writers take it."""
    cylinders: int
    heads: int
    sectors: int
    sector_size: int = 512
    rate: str = 'HD'  # libdsk's data rate: HD, DD


def layout_tracks(raw, layout):
    """The tracks of a raw image of the layout as lists of Sector, indexed cylinder x 2 + head
    whatever the heads: a single-sided disk has None at every odd index."""
    n = d88.size_code(layout.sector_size)
    track_bytes = layout.sectors * layout.sector_size
    tracks = [None] * (2 * layout.cylinders)
    for logical in range(layout.cylinders * layout.heads):
        c, h = divmod(logical, layout.heads)
        base = logical * track_bytes
        tracks[2 * c + h] = [Sector(c, h, r, n, raw[base + (r - 1) * layout.sector_size:base + r * layout.sector_size])
                             for r in range(1, layout.sectors + 1)]
    return tracks


def libdskrc(layout):
    return ('[qx]\ndescription = test\nsides = alt\ncylinders = %d\nheads = %d\nsecsize = %d\n'
            'sectors = %d\nsecbase = 1\ndatarate = %s\n' % (
                layout.cylinders, layout.heads, layout.sector_size, layout.sectors, layout.rate))


def media_layout(media):
    g = ib.GEOMETRIES[media]
    return Layout(g.tracks // 2, 2, g.sectors_per_track, g.sector_size, 'HD' if media in (1, 2, 3) else 'DD')


def dsktrans(raw, media, otype, layout=None):
    """The raw image written by dsktrans as `otype` (imd, tele or copyqm), of the media type's
    geometry or of `layout`."""
    with tempfile.TemporaryDirectory(prefix='qxmcp-dsktrans-') as home:
        with open(os.path.join(home, '.libdskrc'), 'w') as f:
            f.write(libdskrc(layout or media_layout(media)))
        source = ib.write(os.path.join(home, 'in.img'), raw)
        target = os.path.join(home, 'out')
        subprocess.run(['dsktrans', '-itype', 'raw', '-format', 'qx', '-otype', otype,
                        source, target], cwd=home, env=dict(os.environ, HOME=home),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        with open(target, 'rb') as f:
            return f.read()


TELE_CRC_ERROR = 0x02  # a sector's flag: its data came with a CRC error


def tele_flag(td, track, r, flag):
    """A plain TeleDisk file with `flag` set on sector R of a track: the sector headers are
    walked (a header of 12 bytes, the comment block when flagged, then per track a 4-byte
    head and per sector a 6-byte head and, when it has data, a block of the size it gives)."""
    out = bytearray(td)
    at = 12
    if out[7] & 0x80:
        at += 10 + int.from_bytes(out[14:16], 'little')
    while out[at] != 0xFF:
        count, cylinder, head = out[at], out[at + 1], out[at + 2]
        at += 4
        for _ in range(count):
            if cylinder * 2 + (head & 1) == track and out[at + 2] == r:
                out[at + 4] |= flag
                return bytes(out)
            flags = out[at + 4]
            at += 6
            if flags & 0x30 == 0:
                at += 2 + int.from_bytes(out[at:at + 2], 'little')
    raise ValueError('no sector %d on track %d' % (r, track))
