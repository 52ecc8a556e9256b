"""Writes the disk of a raw image in the PC-98 emulators' forms that floptool (mame-tools)
reads: FDI (a 4096-byte header stating the geometry, then the raw disk), DCP (a media byte,
a flag a track and an all-tracks flag, then the stored tracks), DIP (a 256-byte header, then
a 2HD disk of 8 x 1024) and FDD (Virtual98's "VFD1.00": a table of 160 x 26 sector entries,
each with its C, H, R, N, a fill byte and its data's offset, or 0xFFFFFFFF for a sector of
that byte throughout).  floptool_raw converts a file back to its raw image through floptool,
the independent reader that each writer is checked against."""

import os
import subprocess
import tempfile

import d88build as d88
import imagebuild as ib

FDI_HEADER_SIZE = 4096
FDI_TYPES = {1: 0x90, 2: 0x90, 3: 0x30, 4: 0x10, 5: 0x10, 6: 0x10, 7: 0x10}
DCP_HEADER_SIZE = 0xA2
DIP_HEADER_SIZE = 0x100
FDD_SIGNATURE = b'VFD1.00'
FDD_TABLE = 0xDC
FDD_TRACKS = 160
FDD_ENTRIES = 26
FDD_DATA = 0xC3FC
FDD_FILL = 0xFFFFFFFF

# floptool's forms and raw readers.
FLOPTOOL_FORMS = {'fdi': 'pc98_fdi', 'dcp': 'dcx', 'dip': 'dip', 'fdd': 'fdd'}


def fdi(raw, media, header_size=FDI_HEADER_SIZE, **fields):
    """An FDI file; `fields` (data_size, sector_size, sectors, sides, cylinders) override the
    header's."""
    g = ib.GEOMETRIES[media]
    values = dict(data_size=len(raw), sector_size=g.sector_size, sectors=g.sectors_per_track,
                  sides=g.heads, cylinders=g.tracks // g.heads)
    values.update(fields)
    header = bytearray(header_size)
    words = [0, FDI_TYPES[media], header_size, values['data_size'], values['sector_size'], values['sectors'],
             values['sides'], values['cylinders']]
    for i, word in enumerate(words):
        header[4 * i:4 * i + 4] = word.to_bytes(4, 'little')
    return bytes(header) + raw


def dcp(raw, media, absent=(), all_tracks=None, media_byte=None):
    """A DCP file storing every track but `absent`; the all-tracks flag is set when none is
    left out, unless `all_tracks` says otherwise."""
    g = ib.GEOMETRIES[media]
    flags = [0 if t in absent or t >= g.tracks else 1 for t in range(160)]
    every = not absent if all_tracks is None else all_tracks
    header = bytes([media if media_byte is None else media_byte]) + bytes(flags) + bytes([1 if every else 0])
    stored = b''.join(raw[t * g.track_bytes:(t + 1) * g.track_bytes] for t in range(g.tracks) if t not in absent)
    return header + stored


def dip(raw):
    header = bytearray(DIP_HEADER_SIZE)
    header[0:8] = bytes([0x01, 0x08, 0x00, 0x13, 0x41, 0x00, 0x01, 0x00])
    return bytes(header) + raw


def fdd(raw, media, edit=None, fill=True, offsets=None):
    """An FDD file of the raw image's tracks (edit(t, sectors) as formbuild.tracks_of: a
    sector's status is not stored, a track of None has no entries); with `fill`, a sector
    of one byte value throughout is stored as that byte. offsets(entries) may change the
    (track, index) -> offset map before it is written."""
    tracks = d88.raw_tracks(raw, media)
    if edit is not None:
        tracks = [edit(t, list(sectors)) for t, sectors in enumerate(tracks)]
    table = bytearray(b'\xFF' * (FDD_TRACKS * FDD_ENTRIES * 12))
    data = bytearray()
    places = {}
    for t, sectors in enumerate(tracks[:FDD_TRACKS]):
        for k, s in enumerate(sectors or []):
            if fill and s.data == bytes([s.data[0]]) * len(s.data):
                places[(t, k)] = (s, FDD_FILL)
            else:
                places[(t, k)] = (s, FDD_DATA + len(data))
                data += s.data
    if offsets is not None:
        moved = offsets({key: offset for key, (_, offset) in places.items()})
        places = {key: (places[key][0], offset) for key, offset in moved.items()}
    for (t, k), (s, offset) in places.items():
        at = (t * FDD_ENTRIES + k) * 12
        table[at:at + 12] = bytes([s.c, s.h, s.r, s.n, s.data[0], s.deleted, 0, 0]) + offset.to_bytes(4, 'little')
    header = bytearray(FDD_TABLE)
    header[0:7] = FDD_SIGNATURE
    out = bytes(header) + bytes(table)
    return out.ljust(FDD_DATA, b'\0') + bytes(data)


def floptool_raw(image, form):
    """The raw image that floptool makes of a file of one of these forms."""
    with tempfile.TemporaryDirectory(prefix='qxmcp-floptool-') as here:
        source = ib.write(os.path.join(here, 'in.' + form), image)
        target = os.path.join(here, 'back.img')
        subprocess.run(['floptool', 'flopconvert', FLOPTOOL_FORMS.get(form, form), 'pc98', source, target],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(target, 'rb') as f:
            return f.read()
