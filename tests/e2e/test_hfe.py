"""HFE files (revisions 1 and 3) of hfebuild, whose writer floptool (mame-tools) reads back to
the raw image first: the tracks' MFM cells decode to the same disk on every road (root, /s,
/d /s, /ds /s /v, extraction, extraction with recovery) as its raw image, with a sector
across the index and with revision 3's opcodes among the cells; damaged sectors and tracks
show their marks and read as the same tracks left out of a headered image do; headers that
no disk has are refused with (2)."""

import os
import subprocess
import tempfile
import unittest

import d88build as d88
import hfebuild as hb
import imagebuild as ib
from qxrun import run
from test_record_forms import NAME, DamageCase, FormCase

# floptool's reader of raw images for each media type it has (it refuses HFE files of 42
# cylinders or fewer, and reads none of 640 KB).
FLOPTOOL = {1: 'pc98', 2: 'pc', 3: 'pc', 5: 'pc'}


def floptool_raw(image, form):
    with tempfile.TemporaryDirectory(prefix='qxmcp-floptool-') as here:
        source = ib.write(os.path.join(here, 'in.hfe'), image)
        target = os.path.join(here, 'back.img')
        subprocess.run(['floptool', 'flopconvert', 'hfe', form, source, target], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(target, 'rb') as f:
            return f.read()


class Writer(FormCase):
    def test_floptool_reads_the_writers_files_back(self):
        # (floptool reads no sector across the index: that layout is checked by this
        # program's reading alone, against the raw image.)
        # (floptool loses sectors of some shifted tracks of the 2HD 8 x 1024 disk, which this
        # program reads as the raw image; it reads the other disks' shifted files back whole.)
        for media, form in FLOPTOOL.items():
            for name, options in (('plain', {}), ('fields at every offset within a byte', {'shift': True})):
                if options and media == 1:
                    continue
                with self.subTest(media=ib.GEOMETRIES[media].name, layout=name):
                    raw = self.raw[media]
                    self.assertEqual(floptool_raw(hb.from_raw(raw, media, **options), form), raw)


class Roads(FormCase):
    def test_a_sector_across_the_index_and_revision_3(self):
        # The index in the middle of the first sector's data: the decoder reads the turn's
        # start again after its end. Revision 3: a SETINDEX first, and a NOP, a SETBITRATE and
        # a byte cut in two halves by SKIPBITS inside the first sector of every side. Every
        # track's cells shifted by a count of its own: syncs and fields at every cell offset.
        for media in (1, 3, 7):
            raw = self.raw[media]
            for name, options in (('index inside a sector', {'rotate': 300}), ('revision 3', {'revision': 3}),
                                  ('revision 3, index inside a sector', {'revision': 3, 'rotate': 250}),
                                  ('fields at every offset within a byte', {'shift': True}),
                                  ('revision 3, fields at every offset', {'revision': 3, 'shift': True})):
                with self.subTest(media=ib.GEOMETRIES[media].name, layout=name):
                    self.assertSameRoads(hb.from_raw(raw, media, **options), raw)

    def test_revision_3_opcodes_read_as_cells_break_the_sectors(self):
        # The same file called revision 1: the opcodes are taken for cells, so the first
        # sector of every side fails its CRC and every track shows X.
        image = bytearray(hb.from_raw(self.raw[3], 3, revision=3))
        image[0:8] = hb.SIGNATURE_1
        self.put('v1/' + NAME, bytes(image))
        out, _ = run([NAME], cwd=self.path('v1'))
        rows = b''.join(b'\r\n%3d:' % row + b'X' * 40 for row in range(0, 160, 40))
        self.assertIn(b'(2HD 1.44M format)' + rows + b'\r\n', out)


class Damage(DamageCase):
    def test_damaged_sectors_and_tracks(self):
        raw, media, free, data = self.raw3, self.media, self.free, self.data
        hfe = lambda edit: hb.from_raw(raw, media, edit=edit)
        # Room for a sector more on a track.
        short_gaps = lambda edit: hb.from_raw(raw, media, edit=edit, drive=hb.Drive(500, 300, 0x30, 1))
        good_again = lambda t, s: s + [s[2]] if t == data else s
        first_bad = lambda t, s: [s[2]._replace(status=d88.STATUS_DATA_CRC)] + s if t == data else s
        cases = [
            ('a sector missing on a free track', hfe(d88.changing(free, 5, drop=True)), {free: 'X'},
             self.left_out(free)),
            ('a sector missing under a file', hfe(d88.changing(data, 18, drop=True)), {data: 'X'},
             self.left_out(data)),
            ('a data CRC error under a file, data used', hfe(d88.changing(data, 3, status=d88.STATUS_DATA_CRC)),
             {data: 'X'}, raw),
            ('an ID CRC error under a file, data used', hfe(d88.changing(data, 7, status=d88.STATUS_ID_CRC)),
             {data: 'X'}, raw),
            ('an ID without data under a file', hfe(d88.changing(data, 3, status=d88.STATUS_NO_DATA_MARK)),
             {data: 'X'}, self.left_out(data)),
            ('a track without sectors under a file', hfe(lambda t, s: None if t == data else s), None,
             self.left_out(data)),
            ('a sector twice, both read well', short_gaps(good_again), None, raw),
            ('a sector twice, the first copy with a CRC error', short_gaps(first_bad), None, raw),
        ]
        for name, image, marks, oracle in cases:
            with self.subTest(name):
                self.assertSameRoads(image, oracle, marks)

    def test_impossible_headers_are_refused(self):
        raw = self.raw[7]

        def header(offset, value, size=1):
            def edit(h):
                h[offset:offset + size] = value.to_bytes(size, 'little')
            return hb.from_raw(raw, 7, edit_header=edit)

        def entry(cylinder, block=None, length=None):
            def edit(entries):
                if block is not None:
                    entries[cylinder * 4:cylinder * 4 + 2] = block.to_bytes(2, 'little')
                if length is not None:
                    entries[cylinder * 4 + 2:cylinder * 4 + 4] = length.to_bytes(2, 'little')
            return hb.from_raw(raw, 7, edit_list=edit)

        image = hb.from_raw(raw, 7)
        cases = [
            ('shorter than two blocks', image[:1000]),
            ('the obsolete revision 2 opcodes', header(8, 1)),
            ('no cylinders', header(9, 0)),
            ('91 cylinders', header(9, 91)),
            ('three sides', header(10, 3)),
            ('Amiga MFM', header(11, 1)),
            ('FM', header(11, 2)),
            ('track 0 side 0 in FM', header(0x16, 0x0200, 2)),
            ('a bit rate of 0', header(12, 0, 2)),
            ('a bit rate of 1001 kbit/s', header(12, 1001, 2)),
            ('a side of more than 1.2 turns (600 rpm)', header(14, 600, 2)),
            ('the track list inside the header', header(18, 0, 2)),
            ('the track list past the end of the file', header(18, 0x7FFF, 2)),
            ('a track inside the track list', entry(5, block=1)),
            ('a track past the end of the file', entry(39, block=0xFFF0)),
            ('a track cut short by the end of the file', image[:-300]),
            ('a track of no length', entry(3, length=0)),
            ('a track of an odd length', entry(3, length=12501)),
        ]
        self.assertRefused(cases)


if __name__ == '__main__':
    unittest.main()
