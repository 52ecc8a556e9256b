"""Listings of damaged images: bad cluster chains and directory loops (message (5)), refused
headers and short files (message (2)), a headered image cut short inside its last stored track
(message (6)), and random bytes in the boot area, the FAT and the directories.

Every run has a time limit of a few seconds as a guard against hangs; a sanitizer report or a
signal fails the test.
"""

import random
import unittest

import imagebuild as ib
import listing_fixtures as F
from qxrun import Case, dos, message, run

T1 = F.T1
MEDIA = 3
GEO = ib.GEOMETRIES[MEDIA]
GUARD = 120  # seconds: catches a hang, never mere slowness on a loaded machine

# FILE.TXT in cluster 2; SUB in 3 and 8 (its second cluster comes after LEAF's); INNER in 4,
# DEEP in 5, LEAF.TXT in 6 and 7, LATER in 9.
BASE_ENTRIES = [
    ib.File("FILE.TXT", b"f" * 100, T1),
    ib.Dir("SUB", T1),
    ib.Dir("SUB/INNER", T1),
    ib.Dir("SUB/INNER/DEEP", T1),
    ib.File("SUB/INNER/DEEP/LEAF.TXT", b"l" * 700, T1),
    *[ib.File("SUB/E%02d.TXT" % i, b"", T1) for i in range(18)],
    ib.Dir("LATER", T1),
]


def headings(out: bytes) -> list[bytes]:
    return [l.split(b"\\", 1)[1] for l in out.split(b"\r\n") if l.lstrip().startswith(F.sj("ディレクトリは \\"))]


class DamagedChains(Case):
    def setUp(self):
        super().setUp()
        self.raw = F.build(self.path("base.img"), MEDIA, BASE_ENTRIES)
        self.sub = self.offset("SUB")
        self.assertEqual(ib.chain(self.raw, MEDIA, 3), [3, 8])

    def offset(self, path):
        return ib.entry_offset(self.raw, MEDIA, path)

    def poked(self, *pokes):
        raw = bytearray(self.raw)
        for poke in pokes:
            poke(raw)
        return bytes(raw)

    def fat(self, cluster, value):
        return lambda raw: ib.fat_set(raw, MEDIA, cluster, value)

    def cluster_of(self, path, cluster):
        offset = self.offset(path)
        return lambda raw: ib.set_first_cluster(raw, offset, cluster)

    def test_bad_chains_end_the_walk_with_message_5_after_the_parent(self):
        last = GEO.last_cluster
        root_only = [b""]
        cases = [
            # (name, pokes, directories listed before the message)
            ("second cluster of SUB links to itself", [self.fat(8, 8)], root_only),
            ("first cluster of SUB links to itself", [self.fat(3, 3)], root_only),
            ("SUB's chain goes above the last cluster", [self.fat(8, last + 1)], root_only),
            ("SUB's chain goes to 0xFEF", [self.fat(3, 0xFEF)], root_only),
            ("SUB's first cluster is above the last cluster", [self.cluster_of("SUB", last + 1)], root_only),
            ("two-cluster loop in SUB's chain", [self.fat(8, 3)], root_only),
            ("loop back to the second of three clusters", [self.fat(8, 10), self.fat(10, 8)], root_only),
            ("INNER's chain loops", [self.fat(4, 11), self.fat(11, 4)], [b"", b"SUB\\"]),
            ("INNER points at its parent SUB", [self.cluster_of("SUB/INNER", 3)], [b"", b"SUB\\"]),
            ("DEEP points at its grandparent SUB", [self.cluster_of("SUB/INNER/DEEP", 3)],
             [b"", b"SUB\\", b"SUB\\INNER\\"]),
            ("DEEP points at itself through an entry of its own",
             [lambda raw: ib.patch(raw, GEO.cluster_offset(5) + 96,
                                   ib.make_entry("SELF", attr=ib.ATTR_DIRECTORY, cluster=5))],
             [b"", b"SUB\\", b"SUB\\INNER\\", b"SUB\\INNER\\DEEP\\"]),
        ]
        for name, pokes, listed in cases:
            with self.subTest(name):
                data = self.poked(*pokes)
                ib.write(self.path("bad.img"), data)
                out, status = run(["bad.img", "/s"], cwd=self.dir, timeout=GUARD)
                self.assertEqual(status, 5)
                self.assertTrue(out.endswith(message(5, "bad.img")), out[-200:])
                self.assertEqual(headings(out), listed)
                before = out[:-len(message(5, "bad.img"))]
                self.assertTrue(before.endswith(F.sj(" バイトのファイルがあります.\r\n")),
                                "the message follows the full listing of the parent")
                expected, expected_status = F.expected_listing(data, "bad.img", "/s")
                self.assertEqual((out, status), (expected, expected_status))
                # The single listing does not walk: the damage is not met.
                out, status = run(["bad.img"], cwd=self.dir, timeout=GUARD)
                self.assertEqual(status, 0)
                self.assertEqual(out, F.expected_listing(data, "bad.img")[0])

    def test_a_loop_through_a_parent_cluster_ends(self):
        # INNER's chain runs on into SUB's first cluster: whether that is reported while the
        # chain is counted or when INNER turns up again inside it, the run ends with (5).
        data = self.poked(self.fat(4, 3))
        ib.write(self.path("bad.img"), data)
        out, status = run(["bad.img", "/s"], cwd=self.dir, timeout=GUARD)
        self.assertEqual(status, 5)
        self.assertTrue(out.endswith(message(5, "bad.img")))
        self.assertEqual(headings(out)[:2], [b"", b"SUB\\"])

    def test_damage_that_is_no_error(self):
        cases = [
            ("a free cluster inside SUB's chain ends it", [self.fat(3, 0)]),
            ("SUB and LATER share their clusters", [self.cluster_of("LATER", 3)]),
            ("FAT entries 0 and 1 free count as free space", [self.fat(0, 0), self.fat(1, 0)]),
            ("an end mark in the root hides SUB and LATER", [lambda raw: raw.__setitem__(self.offset("SUB"), 0)]),
            ("a deleted directory whose first cluster FILE.TXT uses",
             [lambda raw: ib.put_root_entry(raw, MEDIA, 4, b"\xE5" + ib.make_entry(
                 "USED", attr=ib.ATTR_DIRECTORY, cluster=2)[1:])]),
            ("a deleted directory whose first cluster lies beyond the FAT",
             [lambda raw: ib.put_root_entry(raw, MEDIA, 4, b"\xE5" + ib.make_entry(
                 "GONE", attr=ib.ATTR_DIRECTORY, cluster=0xFFF)[1:])]),
        ]
        for name, pokes in cases:
            data = self.poked(*pokes)
            ib.write(self.path("odd.img"), data)
            for options in ["/s", "/s/ds"]:
                with self.subTest(name, options=options):
                    expected, status = F.expected_listing(data, "odd.img", options)
                    self.assertIn(status, (0, 9))
                    out, got = run(["odd.img", options], cwd=self.dir, timeout=GUARD)
                    self.assertEqual((out, got), (expected, status))

    def test_odd_entries_are_printed_as_they_stand(self):
        # A size of ten digits widens its column; dates and times are not range-checked; the
        # byte sum wraps at 32 bits; a name starting with 0x05 shows 0xE5; a NUL ends a field.
        odd = [
            ib.make_entry("HUGE", "DAT", size=0xFFFFFFFF, date=0, time=0xFFFF),
            ib.make_entry("HUGE2", "DAT", size=0xFFFFFFFF, date=F.pack_date(2107, 15, 31), time=0),
            ib.make_entry(b"\x05\x83\x65ST", "TXT", attr=0x27),
            ib.make_entry(b"NA\0ME", b"E\0X", attr=0),
        ]
        raw = bytearray(self.raw)
        for i, e in enumerate(odd):
            ib.put_root_entry(raw, MEDIA, 4 + i, e)
        ib.write(self.path("odd.img"), raw)
        out, status = run(["odd.img"], cwd=self.dir, timeout=GUARD)
        self.assertEqual((out, status), F.expected_listing(bytes(raw), "odd.img"))
        lines = out.split(b"\r\n")
        self.assertIn(b"HUGE     DAT 4294967295 80-00-00   31:63:62   _ _ _ A ", lines)
        self.assertIn(b"HUGE2    DAT 4294967295 07-15-31    0:00:00   _ _ _ A ", lines)
        self.assertIn(b"\xE5\x83\x65ST    TXT         0 95-03-05   14:07:08   R H S A ", lines)
        self.assertIn(b"NA E         0 95-03-05   14:07:08   _ _ _ _ ", lines)
        # FILE.TXT, SUB, LATER and the four: 100 + 2 x (2^32 - 1), modulo 2^32.
        self.assertIn(F.crlf(F.count_line(7, 98)), out)

    def test_deeper_than_127_characters(self):
        # Paths of 13 characters a level: the walk goes on past 127 characters and ends.
        entries, path = [], ""
        for i in range(12):
            path += "D%07d.EXT" % i
            entries.append(ib.Dir(path, T1))
            path += "/"
        entries.append(ib.File(path + "LEAF.TXT", b"x", T1))
        F.build(self.path("deep.img"), MEDIA, entries)
        out, status = run(["deep.img", "/s"], cwd=self.dir, timeout=GUARD)
        self.assertEqual(status, 0)
        listed = headings(out)
        for depth in range(1, 10):
            self.assertIn("".join("D%07d.EXT\\" % i for i in range(depth)).encode(), listed)

    def test_shared_clusters_are_walked_once(self):
        # LATER leads into SUB's clusters: it is listed in the root but not walked again.
        ib.write(self.path("odd.img"), self.poked(self.cluster_of("LATER", 3)))
        out, status = run(["odd.img", "/s"], cwd=self.dir, timeout=GUARD)
        self.assertEqual(headings(out), [b"", b"SUB\\", b"SUB\\INNER\\", b"SUB\\INNER\\DEEP\\"])
        self.assertIn(b"LATER        <DIR>", out)
        self.assertEqual(status, 0)

    def test_a_ladder_of_cross_linked_directories_ends(self):
        # Forty levels, each holding its child twice (the second entry poked in with the same
        # cluster). Walking every path would list 2 to the 40th directories; each cluster is
        # read once, so each level is listed once.
        path, entries = "", []
        for level in range(40):
            path += "L%02d" % level
            entries.append(ib.Dir(path, T1))
            path += "/"
        raw = bytearray(F.build(self.path("ladder.img"), MEDIA, entries))
        parts = path.rstrip("/").split("/")
        for depth in range(1, len(parts)):
            child = ib.entry_offset(raw, MEDIA, "/".join(parts[:depth + 1]))
            ib.patch(raw, child + 32, ib.make_entry("TWIN", attr=ib.ATTR_DIRECTORY,
                                                    cluster=ib.first_cluster(raw, child)))
        ib.write(self.path("ladder.img"), raw)
        out, status = run(["ladder.img", "/s"], cwd=self.dir, timeout=GUARD)
        self.assertEqual(status, 0)
        self.assertEqual(len(headings(out)), 41)
        self.assertEqual(out.count(b"TWIN         <DIR>"), 39)
        self.assertEqual((out, status), F.expected_listing(bytes(raw), "ladder.img", "/s"))


class RefusedImages(Case):
    def test_message_2_for_headers_and_short_files(self):
        raw = F.build(self.path("r.img"), MEDIA, [ib.File("A.TXT", b"a", T1)])
        complete = ib.headered(raw, MEDIA)
        flags = ib.track_flags(MEDIA)
        cases = [
            ("a track flag of 2", ib.headered(raw, MEDIA, flags=flags[:5] + [2] + flags[6:])),
            ("the 161st flag is 2", ib.headered(raw, MEDIA, flags=flags[:160] + [2])),
            ("media type 0", ib.headered(raw, MEDIA, header_media=0)),
            ("media type 8", ib.headered(raw, MEDIA, header_media=8)),
            ("a file of 100 bytes", complete[:100]),
            ("a file of 161 bytes", complete[:161]),
            ("the FAT cut short", complete[:162 + 512 + 1000]),
            ("the root directory cut short", complete[:162 + GEO.root_offset + 100]),
            ("an empty file", b""),
        ]
        for name, data in cases:
            with self.subTest(name):
                ib.write(self.path("bad.qxm"), data)
                self.assertRun(["bad.qxm", "/s"], message(2, "bad.qxm"), 2)
                self.assertEqual(F.expected_listing(data, "bad.qxm", "/s"), (message(2, "bad.qxm"), 2))


class CutShort(Case):
    def test_subdirectory_beyond_the_end_of_the_file_gives_message_6(self):
        # BIG.DAT fills clusters 2 to 41 (sectors 33 to 72); SUB's cluster 42 is sector 73, the
        # second sector of track 4. The file keeps tracks 0 to 4 but ends after sector 72.
        raw = F.build(self.path("c.img"), MEDIA, [ib.File("BIG.DAT", b"b" * 20480, T1), ib.Dir("SUB", T1),
                                                  ib.File("SUB/IN.TXT", b"i", T1)])
        self.assertEqual(ib.first_cluster_of(raw, MEDIA, "SUB"), 42)
        spt_bytes = GEO.track_bytes
        for name, data in [
            ("tracks from 5 on absent", ib.headered(raw, MEDIA, set(range(5, 160)))[:162 + 4 * spt_bytes + 512]),
            ("every track flagged as stored", ib.headered(raw, MEDIA)[:162 + 4 * spt_bytes + 512]),
        ]:
            with self.subTest(name):
                ib.write(self.path("cut.qxm"), data)
                out, status = run(["cut.qxm", "/s"], cwd=self.dir, timeout=GUARD)
                self.assertEqual(status, 6)
                self.assertTrue(out.endswith(F.sj(" バイトのファイルがあります.\r\n") + dos("読み込みができません.(6)\n")))
                self.assertEqual(headings(out), [b""])
                self.assertEqual((out, status), F.expected_listing(data, "cut.qxm", "/s"))
                # Without the walk nothing beyond the root is read.
                out, status = run(["cut.qxm"], cwd=self.dir, timeout=GUARD)
                self.assertEqual((out, status), F.expected_listing(data, "cut.qxm"))
                self.assertEqual(status, 0)


class RandomBytes(Case):
    """A fixed-seed fuzz loop: random bytes in the boot area, the FAT, the root directory and
    the subdirectory clusters, random headers and random lengths. The program must end within
    the guard with one of its listing statuses."""

    STATUSES = {0, 2, 4, 5, 6, 9}
    ROUNDS = 400

    def test_random_damage(self):
        seeds = {}
        for media in (3, 5, 1):
            seeds[media] = F.standard_image(self.path("seed%d.img" % media), media, dos_entries=False)
        rng = random.Random(20261220)
        options = ["", "/s", "/s/ds", "/s/v/d", "/k/is", "/s/k/d/v"]
        for round_no in range(self.ROUNDS):
            media = rng.choice(sorted(seeds))
            g = ib.GEOMETRIES[media]
            raw = bytearray(seeds[media])
            data_end = g.cluster_offset(70)
            regions = [(0, g.sector_size), (g.fat_offset, g.root_offset),
                       (g.root_offset, g.data_offset), (g.data_offset, data_end)]
            for _ in range(rng.randint(1, 40)):
                lo, hi = rng.choice(regions)
                at = rng.randrange(lo, hi)
                if rng.random() < 0.5:
                    raw[at] = rng.randrange(256)
                else:
                    # A plausible cluster number, so that chains and first clusters go astray.
                    value = rng.choice([0, 1, 2, 3, g.last_cluster, g.last_cluster + 1, 0xFF7, 0xFFF,
                                        rng.randrange(4096)])
                    raw[at:at + 2] = (value & 0xFFFF).to_bytes(2, "little")[:len(raw[at:at + 2])]
            form = rng.choice(["raw", "headered", "absent", "header", "cut"])
            if form == "headered":
                data = ib.headered(bytes(raw), media)
            elif form == "absent":
                data = ib.headered(bytes(raw), media, {t for t in range(g.tracks) if rng.random() < 0.3})
            elif form == "header":
                flags = [rng.choice([0, 1, 1, 1, 2]) if rng.random() < 0.1 else 1 for _ in range(161)]
                data = bytes([rng.choice([0, media, media, 4, 5, 8, 0xFF])]) + bytes(flags) + bytes(raw)
            elif form == "cut":
                data = ib.headered(bytes(raw), media)[:rng.randrange(0, 162 + 40 * g.track_bytes)]
            else:
                data = bytes(raw)
            ib.write(self.path("fuzz.qxm"), data)
            opt = rng.choice(options)
            with self.subTest(round=round_no, media=media, form=form, options=opt):
                out, status = run(["fuzz.qxm"] + ([opt] if opt else []), cwd=self.dir, timeout=GUARD)
                if status not in self.STATUSES:
                    keep = self.path("..", "qxmcp-fuzz-%d.qxm" % round_no)
                    ib.write(keep, data)
                    self.fail("status %d for round %d (image kept as %s)" % (status, round_no, keep))


if __name__ == "__main__":
    unittest.main()
