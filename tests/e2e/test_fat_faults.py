"""Damaged FATs and directory entries met by the directory walk (/s): one small image per
fault.  The walk lists a directory before it reads its subdirectories, so the parent's
listing stands before message (5).  One table of damaged chains (a first cluster or a link
out of the data area, a link to itself, a loop) on a file, a subdirectory and a deleted entry,
answered alike by the listing, the walk, the extraction and the undelete: message (5) for a
live chain, "not recoverable" for a deleted one."""

import os
import re
import shutil
import unittest

import expect
import extract_support as X
import imagebuild as ib
from qxrun import Case, dos, message

STAMP = (1995, 3, 5, 14, 7, 8)
G = ib.GEOMETRIES[5]


class BadChains(Case):
    def setUp(self):
        super().setUp()
        self.sound = ib.build_raw(self.path('build.bin'), 5, 'FAULTS', 0x11112222, [
            ib.Dir('SUB', STAMP),
            ib.File('SUB/A.TXT', b'a', STAMP),
        ])
        self.sub = ib.entry_offset(self.sound, 5, 'SUB')
        self.sub_cluster = ib.first_cluster(self.sound, self.sub)

    def head(self):
        return (expect.track_map(5, 'O' * 160) + expect.volume('F.IMG', 'FAULTS', 0x11112222)
                + expect.heading('', True)
                + expect.entry('SUB', '', 0, STAMP, 0x10, directory=True)
                + expect.count_line(1, 0))

    def whole(self, free_clusters):
        return (self.head()
                + expect.heading('SUB\\', True)
                + expect.entry('.', '', 0, STAMP, 0x10, directory=True)
                + expect.entry('..', '', 0, STAMP, 0x10, directory=True)
                + expect.entry('A', 'TXT', 1, STAMP)
                + expect.count_line(3, 1)
                + expect.grand_total(4, 1)
                + expect.free_space(free_clusters * 1024))

    def test_faults(self):
        c = self.sub_cluster
        free = G.last_cluster - 1 - 2

        def fat(cluster, value):
            def damage(raw):
                ib.fat_set(raw, 5, cluster, value)
            return damage

        def start(cluster):
            def damage(raw):
                ib.set_first_cluster(raw, self.sub, cluster)
            return damage

        def loop(raw):
            ib.fat_set(raw, 5, c, G.last_cluster)
            ib.fat_set(raw, 5, G.last_cluster, c)

        bad = message(5, 'F.IMG')
        cases = [
            ('cluster links to itself', fat(c, c), self.head() + bad, 5),
            ('start cluster above the last', start(G.last_cluster + 1), self.head() + bad, 5),
            ('link above the last cluster', fat(c, G.last_cluster + 1), self.head() + bad, 5),
            ('loop through two clusters', loop, self.head() + bad, 5),
            ('link to a free cluster ends the chain', fat(c, 0), self.whole(free + 1), 0),
            ('the last cluster itself is valid: one empty cluster', start(G.last_cluster),
             self.head() + expect.heading('SUB\\', True) + expect.count_line(0, 0)
             + expect.grand_total(1, 0) + expect.free_space(free * 1024), 0),
        ]
        for name, damage, expected, status in cases:
            with self.subTest(name):
                raw = bytearray(self.sound)
                damage(raw)
                self.put('F.IMG', bytes(raw))
                self.assertRun(['F', '/s'], expected, status)

    def test_single_listing_reads_no_subdirectory(self):
        raw = bytearray(self.sound)
        ib.fat_set(raw, 5, self.sub_cluster, self.sub_cluster)
        self.put('F.IMG', bytes(raw))
        expected = (expect.track_map(5, 'O' * 160) + expect.volume('F.IMG', 'FAULTS', 0x11112222)
                    + expect.heading() + expect.entry('SUB', '', 0, STAMP, 0x10, directory=True)
                    + expect.count_line(1, 0) + expect.free_space((G.last_cluster - 3) * 1024))
        self.assertRun(['F'], expected, 0)


# Roads through the image: (name, arguments after the image, walks file chains).
ROADS = [
    ('/s', ['/s'], False),
    ('/d /s', ['/d', '/s'], False),
    ('extract', ['out/'], True),
    ('extract /d', ['out/', '/d'], True),
]


class DamagedChainTable(Case):
    """SUB (one cluster, holding A.TXT), FILE.TXT (three clusters), then GONE.TXT deleted (two
    free clusters) in the root of a 720 KB disk."""

    def setUp(self):
        super().setUp()
        data = bytes((i * 7 + i // 251) & 0xFF for i in range(3000))
        self.sound = ib.build_raw(self.path('build.bin'), 5, 'FAULTS', 0x11112222, [
            ib.Dir('SUB', STAMP), ib.File('SUB/A.TXT', b'a', STAMP),
            ib.File('FILE.TXT', data, STAMP), ib.File('GONE.TXT', b'g' * 1500, STAMP),
            ib.Deleted('GONE.TXT')])
        self.at = {'file': ib.entry_offset(self.sound, 5, 'FILE.TXT'),
                   'subdirectory': ib.entry_offset(self.sound, 5, 'SUB'),
                   'deleted': next(o for o, p in ib.walk_entries(self.sound, 5) if p == '?ONE.TXT')}
        self.file_data = data

    def roads(self, raw):
        """{road: (output, status, files left)} on the image."""
        results = {}
        for road, args, _ in ROADS:
            shutil.rmtree(self.path('out'), ignore_errors=True)
            self.put('F.IMG', bytes(raw))
            out, status = self.run_qx(['F'] + args)
            results[road] = (out, status, X.snapshot(self.path('out')) if os.path.isdir(self.path('out')) else None)
        return results

    @staticmethod
    def but_free_space(result, road):
        """A listing's result without the free space line, which a damaged link changes."""
        out = result[0]
        if not road.startswith('extract'):
            out = out[:out.rfind(b'\r\n', 0, len(out) - 2) + 2]
        return (out,) + result[1:]

    def test_damaged_chains(self):
        last = G.last_cluster
        free = last  # the last cluster is free on this small disk

        def start(cluster):
            return lambda raw, at, first: ib.set_first_cluster(raw, at, cluster)

        def link(value):
            return lambda raw, at, first: ib.fat_set(raw, 5, first, first if value == 'self' else value)

        def loop(raw, at, first):
            ib.fat_set(raw, 5, first, free)
            ib.fat_set(raw, 5, free, first)

        damages = [
            ('first cluster 0', start(0)),
            ('first cluster 1', start(1)),
            ('first cluster past the end', start(last + 1)),
            ('link to 1', link(1)),
            ('link past the end', link(last + 1)),
            ('link to itself', link('self')),
            ('loop through two clusters', loop),
        ]
        sound = self.roads(self.sound)
        # The deleted entry answers as one whose first cluster another file holds.
        taken = bytearray(self.sound)
        ib.set_first_cluster(taken, self.at['deleted'], ib.first_cluster(self.sound, self.at['file']))
        not_recoverable = self.roads(taken)
        self.assertNotEqual(not_recoverable['extract /d'], sound['extract /d'])
        bad = message(5, 'F.IMG')
        for target, at in self.at.items():
            first = ib.first_cluster(self.sound, at)
            for name, damage in damages:
                raw = bytearray(self.sound)
                damage(raw, at, first)
                got = self.roads(raw)
                for road, _, walks_files in ROADS:
                    with self.subTest(target=target, damage=name, road=road):
                        out, status, files = got[road]
                        if target == 'deleted':
                            self.assertEqual(self.but_free_space(got[road], road),
                                             self.but_free_space(not_recoverable[road], road))
                        elif target == 'file' and not walks_files:
                            self.assertEqual(self.but_free_space(got[road], road),
                                             self.but_free_space(sound[road], road))
                        else:
                            self.assertEqual(status, 5)
                            # The output as on the sound disk up to the damaged file's name
                            # (its dots may come before the message) or the damaged
                            # subdirectory's heading, which is not printed.
                            expected = sound[road][0]
                            if target == 'file':
                                cut = expected.index(dos('FILE    .TXT '))
                            else:
                                cut = expected.index(dos('ディレクトリは \\SUB\\'))
                                while expected[cut - 2:cut] == b'\r\n':
                                    cut -= 2
                            self.assertRegex(out, b'^' + re.escape(expected[:cut])
                                             + rb'(?:\r\n)*(?:FILE    \.TXT \.*)?' + re.escape(bad) + b'$')
                            if files is not None:
                                self.assertNotIn(b'SUB' if target == 'subdirectory' else b'FILE.TXT', files)

    def test_a_link_to_0_ends_the_chain_everywhere(self):
        # A free cluster inside a chain ends it: the file holds its first cluster's bytes, the
        # subdirectory its one cluster, the deleted entry's free first cluster stays free.
        for target, at in self.at.items():
            with self.subTest(target):
                raw = bytearray(self.sound)
                ib.fat_set(raw, 5, ib.first_cluster(self.sound, at), 0)
                got = self.roads(raw)
                for road, _, _ in ROADS:
                    self.assertEqual(got[road][1], 0)
                if target == 'file':
                    self.assertEqual(got['extract'][2][b'FILE.TXT'], ('file', self.file_data[:(3000 - 1) % 1024 + 1]))


if __name__ == '__main__':
    unittest.main()
