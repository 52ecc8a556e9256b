"""The PC-98 emulators' FDI, DCP, DIP and FDD files of pc98build, whose writers floptool reads
back to the raw image first: every road (root, /s, /d /s, /ds /s /v, extraction, extraction
with recovery) as on the raw image of the same disk, for every geometry each form carries; an
FDI header other than 4096 bytes read by its fields; damaged files with their marks; headers
that contradict the file, or name no disk, refused with (2)."""

import unittest

import d88build as d88
import imagebuild as ib
import pc98build as pb
from test_record_forms import DamageCase, FormCase

# The forms and the geometries floptool reads them in (it takes them all for 5.25" 2HD disks).
FLOPTOOL_MEDIA = (1, 2)
FORMS = [
    ('FDI', 'fdi', lambda raw, media: pb.fdi(raw, media), ib.GEOMETRIES),
    ('FDI, a 256-byte header', None, lambda raw, media: pb.fdi(raw, media, header_size=256), ib.GEOMETRIES),
    ('DCP', 'dcp', lambda raw, media: pb.dcp(raw, media), (1, 2, 3, 4, 5)),
    ('DCP, a track left out and the all-tracks flag clear', 'dcp',
     lambda raw, media: pb.dcp(raw, media, absent=[ib.GEOMETRIES[media].tracks - 1]), ()),
    ('DIP', 'dip', lambda raw, media: pb.dip(raw), (1,)),
    ('FDD', 'fdd', lambda raw, media: pb.fdd(raw, media), ib.GEOMETRIES),
    ('FDD, no sector stored as its fill byte', 'fdd', lambda raw, media: pb.fdd(raw, media, fill=False), (3,)),
]


class Writers(FormCase):
    def test_floptool_reads_the_writers_files_back(self):
        for name, form, make, _ in FORMS:
            if form is None:
                continue
            for media in FLOPTOOL_MEDIA:
                if form == 'dip' and media != 1:
                    continue
                with self.subTest(form=name, media=ib.GEOMETRIES[media].name):
                    raw = self.raw[media]
                    # floptool fills a track that a DCP file leaves out with 0xFF.
                    g = ib.GEOMETRIES[media]
                    expected = raw
                    if 'left out' in name:
                        expected = raw[:-g.track_bytes] + b'\xFF' * g.track_bytes
                    self.assertEqual(pb.floptool_raw(make(raw, media), form), expected)


class EveryGeometry(FormCase):
    def test_every_road_as_on_the_raw_image(self):
        for name, _, make, geometries in FORMS:
            for media in geometries:
                with self.subTest(form=name, media=ib.GEOMETRIES[media].name):
                    raw = self.raw[media]
                    self.assertSameRoads(make(raw, media), raw)


class Damage(DamageCase):
    def test_damaged_files(self):
        raw, media, free, data = self.raw3, self.media, self.free, self.data
        past_end = lambda places: {key: (1 << 30 if key == (data, 4) else at) for key, at in places.items()}
        cases = [
            ('FDD: a sector missing on a free track', pb.fdd(raw, media, edit=d88.changing(free, 5, drop=True)),
             {free: 'X'}, self.left_out(free)),
            ('FDD: a sector missing under a file', pb.fdd(raw, media, edit=d88.changing(data, 9, drop=True)),
             {data: 'X'}, self.left_out(data)),
            ('FDD: a sector whose data lies past the end of the file', pb.fdd(raw, media, offsets=past_end),
             {data: 'X'}, self.left_out(data)),
            ('FDD: a track without entries', pb.fdd(raw, media, edit=lambda t, s: None if t == data else s), None,
             self.left_out(data)),
            ('DCP: a track left out', pb.dcp(raw, media, absent=[data]), None, self.left_out(data)),
            ('DCP: the all-tracks flag over tracks flagged absent', bytes([media]) + bytes(160) + b'\x01' + raw,
             None, raw),
        ]
        for name, image, marks, oracle in cases:
            with self.subTest(name):
                self.assertSameRoads(image, oracle, marks)

    def test_files_cut_short(self):
        # FDD: the sectors whose data the file no longer holds have none (X).
        raw, media, data = self.raw3, self.media, self.data
        g = ib.GEOMETRIES[media]
        lost = list(range(data, g.tracks))
        fdd = pb.fdd(raw, media, fill=False)
        self.assertSameRoads(fdd[:pb.FDD_DATA + data * g.track_bytes], self.left_out(*lost), {t: 'X' for t in lost})

    def test_impossible_headers_are_refused(self):
        raw8, raw144 = self.raw[1], self.raw[3]
        fdd = bytearray(pb.fdd(raw144, 3))
        fdd[pb.FDD_TABLE + 3] = 8  # the boot sector's size code
        cases = [
            ('FDI: 80 cylinders in a file of 77', pb.fdi(raw8, 1, cylinders=80)),
            ('FDI: a data size the geometry denies', pb.fdi(raw8, 1, data_size=len(raw8) - 1024)),
            ('FDI: a header size the file denies', pb.fdi(raw144, 3)[:-512]),
            ('FDI: a 256-byte header, a disk the file denies', pb.fdi(raw144, 3, header_size=256)[:-512]),
            ('FDI: 9 sectors of 1024 bytes', pb.fdi(raw144[:80 * 2 * 9 * 1024], 3, sector_size=1024, sectors=9,
                                                    header_size=256)),
            ('DCP: 9 sectors of 1024 bytes', pb.dcp(raw144, 3, media_byte=0x08)),
            ('DCP: 26 sectors of 256 bytes', pb.dcp(raw144, 3, media_byte=0x11)),
            ('FDD: a size code no sector has', bytes(fdd)),
            ('FDD: shorter than its table', pb.fdd(raw144, 3)[:pb.FDD_DATA - 100]),
            ('FDD: no boot sector', pb.fdd(raw144, 3, edit=d88.changing(0, 1, drop=True))),
        ]
        self.assertRefused(cases)


if __name__ == '__main__':
    unittest.main()
