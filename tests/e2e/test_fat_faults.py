"""Damaged FATs and directory entries met by the directory walk (/s): one small image per
fault.  The walk lists a directory before it reads its subdirectories, so the parent's
listing stands before message (5)."""

import unittest

import expect
import imagebuild as ib
from qxrun import Case, message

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


if __name__ == '__main__':
    unittest.main()
