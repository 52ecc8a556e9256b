"""Wraps raw images (made by mkfs.fat and mtools through imagebuild) into D88 files.

A D88 disk is a header (name, write protect, media byte, disk size, the offset of every
track) followed by its tracks, each a run of sector records: a 16-byte record header (C, H, R,
N, the track's record count, density, deleted mark, status, the data size) and the data.
`from_raw` writes the usual form; its arguments make the variants the tests need: another
sector order, the older 0x2A0 header, unused entries filled with the disk size, and an `edit`
hook that changes a track's records (drop one, give it an error status or another size).
`disk` writes any list of tracks, for disks no raw image describes.
"""

from typing import NamedTuple

import imagebuild as ib

HEADER_SIZE = 0x2B0
OLD_HEADER_SIZE = 0x2A0
TRACK_ENTRIES = 164

MEDIA_2D = 0x00
MEDIA_2DD = 0x10
MEDIA_2HD = 0x20
MEDIA_BYTES = {1: MEDIA_2HD, 2: MEDIA_2HD, 3: MEDIA_2HD, 4: MEDIA_2DD, 5: MEDIA_2DD,
               6: MEDIA_2D, 7: MEDIA_2D}

STATUS_GOOD = 0x00
STATUS_DELETED_DATA = 0x10
STATUS_ID_CRC = 0xA0
STATUS_DATA_CRC = 0xB0
STATUS_NO_ADDRESS_MARK = 0xE0
STATUS_NO_DATA_MARK = 0xF0


class Sector(NamedTuple):
    c: int
    h: int
    r: int
    n: int            # size code: 128 << n bytes
    data: bytes
    status: int = STATUS_GOOD
    deleted: int = 0
    density: int = 0
    count: int = None      # the track's record count written in the header; None: as stored
    data_size: int = None  # the data size written in the header; None: len(data)


def size_code(sector_size):
    return {128: 0, 256: 1, 512: 2, 1024: 3}[sector_size]


def record(sector, count):
    """One sector record: its 16-byte header and its data."""
    data_size = len(sector.data) if sector.data_size is None else sector.data_size
    header = bytes([sector.c, sector.h, sector.r, sector.n])
    header += (count if sector.count is None else sector.count).to_bytes(2, 'little')
    header += bytes([sector.density, sector.deleted, sector.status]) + bytes(5)
    header += data_size.to_bytes(2, 'little')
    assert len(header) == 16
    return header + sector.data


def track_bytes(sectors):
    return b''.join(record(s, len(sectors)) for s in sectors)


def disk(tracks, media_byte, name=b'', header_size=HEADER_SIZE, fill_unused=False,
         write_protect=0, disk_size=None, offsets=None):
    """A D88 disk: tracks[t] is a list of Sector (or raw record bytes) or None for a track not
    stored. fill_unused writes the disk size into the entries of tracks not stored after the
    last stored one; offsets, when given, replaces the computed track table (a list of
    numbers, or a function of the computed list); disk_size replaces the size written."""
    entries = (header_size - 0x20) // 4
    if len(tracks) > entries:
        raise ValueError('%d tracks do not fit a header of %#x bytes' % (len(tracks), header_size))
    body = bytearray()
    table = [0] * entries
    for t, track in enumerate(tracks):
        if track is None:
            continue
        table[t] = header_size + len(body)
        body += track if isinstance(track, (bytes, bytearray)) else track_bytes(track)
    size = header_size + len(body)
    if fill_unused:
        last = max((t for t, track in enumerate(tracks) if track is not None), default=-1)
        for t in range(last + 1, entries):
            table[t] = size
    if offsets is not None:
        table = offsets(table) if callable(offsets) else list(offsets) + [0] * (entries - len(offsets))
    header = bytearray(name[:16].ljust(17, b'\0')) + bytes(9)
    header += bytes([write_protect, media_byte])
    header += (size if disk_size is None else disk_size).to_bytes(4, 'little')
    header += b''.join(o.to_bytes(4, 'little') for o in table)
    assert len(header) == header_size
    return bytes(header) + bytes(body)


def raw_tracks(raw, media, order=None):
    """The tracks of a raw image as lists of Sector, in sector order or in `order` (a list
    of sector numbers R, the physical order of every track)."""
    g = ib.GEOMETRIES[media]
    n = size_code(g.sector_size)
    tracks = []
    for t in range(g.tracks):
        base = t * g.track_bytes
        sectors = [Sector(t // 2, t % 2, r, n,
                          raw[base + (r - 1) * g.sector_size:base + r * g.sector_size])
                   for r in range(1, g.sectors_per_track + 1)]
        if order is not None:
            sectors = [sectors[r - 1] for r in order]
        tracks.append(sectors)
    return tracks


def from_raw(raw, media, media_byte=None, order=None, edit=None, **options):
    """The D88 form of a raw image of the media type. edit(t, sectors) may return a changed
    list of Sector for track t (or None for a track not stored); the other options go to
    disk()."""
    tracks = raw_tracks(raw, media, order)
    if edit is not None:
        tracks = [edit(t, list(sectors)) for t, sectors in enumerate(tracks)]
    byte = MEDIA_BYTES[media] if media_byte is None else media_byte
    return disk(tracks, byte, **options)


def sector_location(media, logical):
    """(track, R) of a logical sector counted from the boot sector."""
    g = ib.GEOMETRIES[media]
    return logical // g.sectors_per_track, logical % g.sectors_per_track + 1


def cluster_location(media, cluster):
    """(track, R) of the first sector of a cluster of the fixed layout."""
    g = ib.GEOMETRIES[media]
    return sector_location(media, g.data_offset // g.sector_size + (cluster - 2) * g.sectors_per_cluster)


def changing(track, r, drop=False, **fields):
    """An edit for from_raw that replaces fields of sector R of one track, or with drop
    leaves that sector out (and writes the smaller record count)."""
    def edit(t, sectors):
        if t != track:
            return sectors
        if drop:
            return [s for s in sectors if s.r != r]
        return [s._replace(**fields) if s.r == r else s for s in sectors]
    return edit
