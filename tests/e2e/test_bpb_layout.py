"""File systems that mkfs.fat lays out its own way (what `mkfs.fat -C` makes at 320 and 640 KB,
other cluster and root sizes, more reserved sectors, one FAT copy, at every size) list and
extract as mdir, mattrib, fls, fsck.fat and mcopy see them, and read the same in the raw,
headered and D88 forms.  A disk of the fixed layout reads as before whatever its boot sector
says, unless the FAT copies stand where the parameter block puts them; large clusters meet a
small work buffer."""

import os
import subprocess
import tempfile
import unittest

import d88build as d88
import extract_support as X
import imagebuild as ib
import listing_fixtures as F
from qxrun import Case, message, run

SERIAL = 0x2468ACE0
BIG = bytes((i * 11 + i // 1021) & 0xFF for i in range(100000))
FILES = [
    ('README.TXT', b'R' * 1234, (1995, 3, 5, 14, 7, 8)),
    ('BIG.DAT', BIG, (1998, 12, 31, 23, 59, 58)),
    ('SUB/B.TXT', b'hello', (2001, 12, 31, 23, 59, 58)),
    ('SUB/INNER/DEEP.TXT', b'd' * 3000, (1996, 1, 2, 9, 5, 0)),
]
# Root entries enough to need more than the fixed root directory of every media (224 at most).
MANY = ['F%03d.TXT' % i for i in range(240)]

# (name, media, mkfs.fat options, or None for what mkfs.fat -C chooses at the media's size)
LAYOUTS = [
    ('mkfs.fat -C 320', 6, None),
    ('mkfs.fat -C 640', 4, None),
    ('2HD 8 x 1024, 2 KB clusters, 384 root entries', 1, dict(s=2, r=384)),
    ('2HD 15 sectors, 4 sectors per cluster, 4 reserved, one FAT', 2, dict(s=4, R=4, f=1, r=64)),
    ('1.44 MB, the fixed FAT size but 448 root entries', 3, dict(s=1, r=448)),
    ('1.44 MB, clusters of 32 KB', 3, dict(s=64, r=16)),
    ('640 KB, one sector per cluster', 4, dict(s=1, r=256)),
    ('720 KB, 4 sectors per cluster, 3 reserved', 5, dict(s=4, R=3, r=32)),
    ('320 KB, 1 KB clusters, one FAT, 16 root entries', 6, dict(s=2, f=1, r=16)),
    ('360 KB, 8 sectors per cluster, 256 root entries', 7, dict(s=8, r=256)),
    # The size of the 2HD disk of 1024-byte sectors, laid out in sectors of 512 bytes.
    ('2HD 8 x 1024 size in 512-byte sectors', 1, dict(S=512, g='2/16')),
    ('2HD 8 x 1024 size in 512-byte sectors, 1 KB clusters', 1, dict(S=512, g='2/16', s=2, r=224)),
]


def make(path, media, options, many=False):
    """A raw image at path laid out by mkfs.fat with the options, holding FILES (and MANY
    with `many`); returns its bytes."""
    g = ib.GEOMETRIES[media]
    if os.path.exists(path):
        os.remove(path)
    args = ['mkfs.fat', '-C', '--invariant', '-i', '%08X' % SERIAL, '-n', 'MYDISK']
    if options is not None:
        args += ['-F', '12', '-a']
        for flag, value in dict(dict(S=g.sector_size, g='2/%d' % g.sectors_per_track), **options).items():
            args += ['-' + flag, str(value)]
    ib._tool(args + [path, str(g.raw_size // 1024)])
    for directory in ('SUB', 'SUB/INNER'):
        ib.add_dir(path, directory)
    for name, data, stamp in FILES:
        ib.add_file(path, name, data, stamp)
    if many:
        with tempfile.TemporaryDirectory(prefix='qxmcp-many-') as scratch:
            sources = []
            for name in MANY:
                sources.append(os.path.join(scratch, name))
                with open(sources[-1], 'wb') as f:
                    f.write(name.encode())
                os.utime(sources[-1], (ib._epoch(ib.DEFAULT_TIME),) * 2)
            ib._tool(['mcopy', '-m', '-o', '-i', path] + sources + ['::/'])
    with open(path, 'rb') as f:
        return f.read()


def boot_field(raw, offset, value, size=2):
    out = bytearray(raw)
    out[offset:offset + size] = value.to_bytes(size, 'little')
    return bytes(out)


class OwnLayouts(Case):
    def listing_and_files(self, image, name='DISK.IMG', env=None):
        """(output of /s, status, output of the extraction, status, files extracted)."""
        here = tempfile.mkdtemp(dir=self.dir)
        ib.write(os.path.join(here, name), image)
        listed, listed_status = run([name, '/s'], cwd=here, env=env)
        extracted, extracted_status = run([name, 'out/'], cwd=here, env=env)
        return listed, listed_status, extracted, extracted_status, X.snapshot(os.path.join(here, 'out'))

    def test_layouts_read_as_the_tools_read_them(self):
        for name, media, options in LAYOUTS:
            with self.subTest(name):
                path = self.path('raw-%d.img' % LAYOUTS.index((name, media, options)))
                g = ib.GEOMETRIES[media]
                cluster = g.sector_size * (options or {}).get('s', 1)
                many = (options or {}).get('r', 0) > len(MANY) and len(MANY) * cluster < g.raw_size // 2
                raw = make(path, media, options, many)
                listed, status, extracted, x_status, files = self.listing_and_files(raw)
                self.assertEqual(status, 0)
                self.assertEqual(x_status, 0)
                facts = F.tool_facts(path)
                self.assertGreaterEqual(len(facts), len(FILES) + 2 + (len(MANY) if many else 0))
                self.assertEqual(F.parse_listing(listed), facts)
                self.assertTrue(listed.endswith(F.crlf(F.free_space(F.fsck_free_bytes(path)))))
                self.assertEqual(files, X.mcopy_tree(path))
                # The same disk as a headered image and as a D88 disk (whose records hold the
                # media's sectors, so only a disk in them).
                forms = [('headered', ib.headered(raw, media))]
                if (options or {}).get('S', g.sector_size) == g.sector_size:
                    forms.append(('D88', d88.from_raw(raw, media)))
                for form, image in forms:
                    with self.subTest(form=form):
                        self.assertEqual(self.listing_and_files(image), (listed, 0, extracted, 0, files))

    def test_the_fixed_layout_stays_unless_the_fat_copies_bear_the_block_out(self):
        media = 5
        raw = ib.build_raw(self.path('fixed.img'), media, 'MYDISK', entries=[
            ib.File(n, d, t) for n, d, t in FILES if '/' not in n])
        expected = self.listing_and_files(raw)
        self.assertEqual(expected[1], 0)
        cases = [
            # PC-98 disks that DOS formatted may hold no usable parameter block.
            ('no parameter block', raw[:0x0B] + bytes(0x24 - 0x0B) + raw[0x24:]),
            ('sector size not the media\'s', boot_field(raw, 0x0B, 1024)),
            ('3 sectors per cluster', boot_field(raw, 0x0D, 3, 1)),
            ('more sectors than the media', boot_field(raw, 0x13, 1441)),
            # Plausible, but the second copy of a 5-sector FAT would begin at sector 6, which
            # holds the end of the real second copy: the block is not borne out.
            ('a FAT size the copies deny', boot_field(raw, 0x16, 5)),
        ]
        for name, image in cases:
            with self.subTest(name):
                self.assertEqual(self.listing_and_files(image), expected)

    def test_fat_entry_1_may_hold_any_end_mark(self):
        """A FAT library writes 0xFF0 (not 0xFFF) into entry 1: the copies still begin like a
        FAT, and the layout that mkfs.fat -C chose at 320 KB is followed."""
        path = self.path('ff0.img')
        ib._tool(['mkfs.fat', '-C', '-F', '12', '--invariant', '-i', '%08X' % SERIAL, path, '320'])
        ib.add_file(path, 'HELLO.TXT', b'hello\n', (1995, 3, 5, 14, 7, 8))
        with open(path, 'rb') as f:
            raw = bytearray(f.read())
        reserved, copies, fat_sectors = int.from_bytes(raw[14:16], 'little'), raw[16], int.from_bytes(raw[22:24], 'little')
        for mark in (0xFF0, 0xFF7, 0xFFF):
            with self.subTest(entry1=hex(mark)):
                for copy in range(copies):
                    at = (reserved + copy * fat_sectors) * 512
                    raw[at + 1] = (raw[at + 1] & 0x0F) | (mark & 0x0F) << 4
                    raw[at + 2] = mark >> 4
                ib.write(path, raw)
                listed, status, _, x_status, files = self.listing_and_files(bytes(raw))
                self.assertEqual((status, x_status), (0, 0))
                self.assertEqual(files, X.mcopy_tree(path))
                self.assertEqual(files[b'HELLO.TXT'], ('file', b'hello\n'))
                self.assertTrue(listed.endswith(F.crlf(F.free_space(F.fsck_free_bytes(path)))))

    def test_large_clusters_and_a_small_work_buffer(self):
        # mkfs.fat -C 640 makes clusters of 2 KB. A work buffer of 5 KB takes two of them at a
        # time; one of 31 KB cannot hold a cluster of 32 KB: not enough memory.
        raw640 = make(self.path('c640.img'), 4, None)
        raw32k = make(self.path('c32k.img'), 3, dict(s=64, r=16))
        cases = [
            ('2 KB clusters, 5 KB buffer', raw640, '6144', 0),
            ('32 KB clusters, 32 KB buffer', raw32k, str(33 * 1024), 0),
            ('32 KB clusters, 31 KB buffer', raw32k, str(32 * 1024), 10),
        ]
        for name, raw, memory, status in cases:
            with self.subTest(name):
                here = tempfile.mkdtemp(dir=self.dir)
                ib.write(os.path.join(here, 'DISK.IMG'), raw)
                out, got = run(['DISK.IMG', 'out/'], cwd=here, env={'QXMCP_DOS_MEMORY': memory})
                self.assertEqual(got, status)
                if status == 0:
                    self.assertEqual(X.snapshot(os.path.join(here, 'out')),
                                     X.mcopy_tree(self.path('c640.img' if raw is raw640 else 'c32k.img')))
                else:
                    self.assertTrue(out.endswith(message(10)))


if __name__ == '__main__':
    unittest.main()
