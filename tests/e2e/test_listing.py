"""Listings end to end: the default listing, /s and the command letter V, /d and /i with the
recovery verdict of deleted entries, /k, and the /v entry dumps, on images that mkfs.fat and
mtools made for every geometry, raw, behind a 4096-byte header, headered with and without
absent tracks, and in the padded 640 KB layout.

A few outputs are written out in full below; the rest are worked out from the image bytes by
listing_fixtures.expected_listing, and the facts on the printed lines are checked against
mdir, mattrib, fls and fsck.fat.
"""

import os
import tempfile
import unittest

import imagebuild as ib
import listing_fixtures as F
from qxrun import Case, dos, message

T1, T2, T3, T4, T5 = F.T1, F.T2, F.T3, F.T4, F.T5

# ---------------------------------------------------------------------------------------------
# Written out by hand: a 360 KB image with three files in the root and a subdirectory with one.

GOLDEN_ENTRIES = [
    ib.File("README.TXT", b"r" * 1234, T1),
    ib.File("AUTOEXEC.BAT", b"a" * 300, T2),
    ib.File("MSDOS.SYS", b"m" * 10, T4, "+h +s +r"),
    ib.Dir("SUB", T3),
    ib.File("SUB/NOTES.TXT", b"n" * 2049, T5),
]

GOLDEN_HEAD = dos(
    "\n[TRACK MAP]  (2D 360K format)\n"
    "  0:" + "O" * 40 + "\n"
    " 40:" + "O" * 40 + "\n"
    " 80:\n"
    "120:\n"
    "\n ドライブ gold.img のボリュームラベルは MYDISK     \n"
    " ボリュームシリアル番号は 1A2B-3C4D\n")

GOLDEN_ROOT = dos(
    "README   TXT      1234 95-03-05   14:07:08   _ _ _ A \n"
    "AUTOEXEC BAT       300 96-07-01    9:05:02   _ _ _ A \n"
    "MSDOS    SYS        10 91-11-11    5:00:00   R H S A \n"
    "SUB          <DIR>     01-01-09    9:05:02   _ _ _ _ \n"
    "        4 個            1544 バイトのファイルがあります.\n")

# 354 clusters of 1024 bytes, 8 of them used: README 2, AUTOEXEC 1, MSDOS 1, SUB 1, NOTES 3.
GOLDEN_FREE = dos("                      354304 バイトが使用可能です.\n")

GOLDEN_DEFAULT = GOLDEN_HEAD + dos(" ディレクトリは \\\n\n") + GOLDEN_ROOT + GOLDEN_FREE

GOLDEN_RECURSIVE = GOLDEN_HEAD + dos("\nディレクトリは \\\n\n") + GOLDEN_ROOT + dos(
    "\nディレクトリは \\SUB\\\n\n"
    ".            <DIR>     01-01-09    9:05:02   _ _ _ _ \n"
    "..           <DIR>     01-01-09    9:05:02   _ _ _ _ \n"
    "NOTES    TXT      2049 19-12-31   23:59:58   _ _ _ A \n"
    "        3 個            2049 バイトのファイルがあります.\n"
    "\nファイルリスト総数:\n"
    "        7 個            3593 バイトのファイルがあります.\n") + GOLDEN_FREE

# The same image after README.TXT was deleted and SUB/NEW.TXT took its first cluster, and after
# AUTOEXEC.BAT was deleted with its cluster left free.
GOLDEN_DELETED_ENTRIES = GOLDEN_ENTRIES + [
    ib.Deleted("README.TXT"),
    ib.File("SUB/NEW.TXT", b"w" * 100, T1),
    ib.Deleted("AUTOEXEC.BAT"),
]

GOLDEN_DELETED_LINES = (
    "?EADME   TXT      1234 95-03-05   14:07:08   _ _ _ A クラスタが無効です.(9)\n"
    "?UTOEXEC BAT       300 96-07-01    9:05:02   _ _ _ A \n")

# Used now: NEW 1, MSDOS 1, SUB 1, NOTES 3.
GOLDEN_DELETED_FREE = dos("                      356352 バイトが使用可能です.\n")

GOLDEN_UNDELETE = GOLDEN_HEAD + dos(" ディレクトリは \\\n\n" + GOLDEN_DELETED_LINES +
                                    "MSDOS    SYS        10 91-11-11    5:00:00   R H S A \n"
                                    "SUB          <DIR>     01-01-09    9:05:02   _ _ _ _ \n"
                                    "        4 個            1544 バイトのファイルがあります.\n") + GOLDEN_DELETED_FREE

GOLDEN_UNDELETE_ONLY = GOLDEN_HEAD + dos(" ディレクトリは \\\n\n" + GOLDEN_DELETED_LINES +
                                         "        2 個            1534 バイトのファイルがあります.\n") + GOLDEN_DELETED_FREE

GOLDEN_NO_UNDELETE = GOLDEN_HEAD + dos(" ディレクトリは \\\n\n"
                                       "MSDOS    SYS        10 91-11-11    5:00:00   R H S A \n"
                                       "SUB          <DIR>     01-01-09    9:05:02   _ _ _ _ \n"
                                       "        2 個              10 バイトのファイルがあります.\n") + GOLDEN_DELETED_FREE

# Entries 5 to 8 of the golden root, poked in: a long-name slot whose bytes are 0x41 to 0x60
# (0x0F at offset 11), the entry it belongs to (case byte 0x18 among the reserved bytes),
# a plain entry, and an entry with a reserved byte but no slot.
DUMP_SLOT = bytes(0x41 + i if i != 11 else 0x0F for i in range(32))
GOLDEN_DUMP_ROOT = dos(
    "README   TXT      1234 95-03-05   14:07:08   _ _ _ A \n"
    "AUTOEXEC BAT       300 96-07-01    9:05:02   _ _ _ A \n"
    "MSDOS    SYS        10 91-11-11    5:00:00   R H S A \n"
    "SUB          <DIR>     01-01-09    9:05:02   _ _ _ _ \n"
    "LONGNA~1 TXT         0 95-03-05   14:07:08   _ _ _ A \n"
    " 41 42 43 44 45 46 47 48 49 4A 4B 0F 4D 4E 4F 50\n"
    " 51 52 53 54 55 56 57 58 59 5A 5B 5C 5D 5E 5F 60\n"
    " 4C 4F 4E 47 4E 41 7E 31 54 58 54 20 18 00 00 00\n"
    " 00 00 00 00 00 00 E4 70 65 1E 00 00 00 00 00 00\n"
    "\n"
    "PLAIN    TXT         0 95-03-05   14:07:08   _ _ _ A \n"
    "RESVD    TXT         0 95-03-05   14:07:08   _ _ _ A \n"
    " 52 45 53 56 44 20 20 20 54 58 54 20 00 00 00 00\n"
    " 00 00 00 00 00 01 E4 70 65 1E 00 00 00 00 00 00\n"
    "\n"
    "        7 個            1544 バイトのファイルがあります.\n")


class GoldenListings(Case):
    """Outputs written out in full from the rules of the listing."""

    def setUp(self):
        super().setUp()
        self.raw = F.build(self.path("gold.img"), 7, GOLDEN_ENTRIES)

    def test_default_listing(self):
        self.assertRun(["gold.img"], GOLDEN_DEFAULT, 0)

    def test_recursive_listing_with_s_and_with_the_command_letter_v(self):
        self.assertRun(["gold.img", "/s"], GOLDEN_RECURSIVE, 0)
        self.assertRun(["V", "gold.img"], GOLDEN_RECURSIVE, 0)
        self.assertRun(["v", "gold.img", "ignored.txt"], GOLDEN_RECURSIVE, 0)

    def test_deleted_entries_with_their_verdict(self):
        F.build(self.path("gold.img"), 7, GOLDEN_DELETED_ENTRIES)
        self.assertRun(["gold.img"], GOLDEN_NO_UNDELETE, 0)
        self.assertRun(["gold.img", "/d"], GOLDEN_UNDELETE, 9)
        self.assertRun(["gold.img", "/i"], GOLDEN_UNDELETE, 9)
        self.assertRun(["gold.img", "/k/d"], GOLDEN_UNDELETE_ONLY, 9)
        self.assertRun(["gold.img", "/k"], GOLDEN_NO_UNDELETE, 0)

    def test_dumps_of_long_name_slots_and_used_reserved_bytes(self):
        raw = bytearray(self.raw)
        ib.put_root_entry(raw, 7, 5, DUMP_SLOT)
        ib.put_root_entry(raw, 7, 6, ib.make_entry("LONGNA~1", "TXT", reserved=b"\x18" + bytes(9)))
        ib.put_root_entry(raw, 7, 7, ib.make_entry("PLAIN", "TXT"))
        ib.put_root_entry(raw, 7, 8, ib.make_entry("RESVD", "TXT", reserved=bytes(9) + b"\x01"))
        ib.write(self.path("gold.img"), raw)
        expected = GOLDEN_HEAD + dos(" ディレクトリは \\\n\n") + GOLDEN_DUMP_ROOT + GOLDEN_FREE
        self.assertRun(["gold.img", "/v"], expected, 0)
        self.assertEqual(expected, F.expected_listing(bytes(raw), "gold.img", "/v")[0],
                         "the expected-output model agrees with the golden text")

    def test_the_model_agrees_with_the_golden_texts(self):
        self.assertEqual(F.expected_listing(self.raw, "gold.img"), (GOLDEN_DEFAULT, 0))
        self.assertEqual(F.expected_listing(self.raw, "gold.img", "/s"), (GOLDEN_RECURSIVE, 0))
        deleted = F.build(self.path("gold.img"), 7, GOLDEN_DELETED_ENTRIES)
        self.assertEqual(F.expected_listing(deleted, "gold.img", "/d"), (GOLDEN_UNDELETE, 9))
        self.assertEqual(F.expected_listing(deleted, "gold.img", "/k/d"), (GOLDEN_UNDELETE_ONLY, 9))


# ---------------------------------------------------------------------------------------------
# The standard image in every geometry and form.

LISTING_OPTIONS = ["", "/s", "/d", "/i", "/s/d", "/ds", "/s/is", "/k/d", "/s/k/ds", "/v", "/s/v", "/s/v/d"]

_STANDARD: dict[int, bytes] = {}
_TMP = None


def setUpModule():
    global _TMP
    _TMP = tempfile.TemporaryDirectory(prefix="qxmcp-listing-")
    for media in ib.GEOMETRIES:
        _STANDARD[media] = F.standard_image(os.path.join(_TMP.name, "std%d.img" % media), media)


def tearDownModule():
    _TMP.cleanup()


def standard_path(media: int) -> str:
    return os.path.join(_TMP.name, "std%d.img" % media)


def used_tracks(raw: bytes, media: int) -> int:
    """The number of tracks from the start that hold used clusters or the boot area."""
    g = ib.GEOMETRIES[media]
    last_used = max([k for k in range(2, g.last_cluster + 1) if ib.fat_get(raw, media, k)] or [2])
    end = g.cluster_offset(last_used) + g.cluster_size
    return -(-end // g.track_bytes)


def forms(raw: bytes, media: int):
    """(name, file bytes) of the image in each form: raw, behind a leading header, headered
    with every track, headered with tracks left out beyond the used ones, and headered with
    every track stored although the flags say some are absent (complete by its size)."""
    g = ib.GEOMETRIES[media]
    first_free = used_tracks(raw, media)
    absent = {t for t in range(first_free, g.tracks) if t % 3 != 1 or t >= g.tracks - 5}
    some_absent = ib.track_flags(media, {g.tracks - 1, g.tracks - 7})
    yield "raw", raw
    yield "leading header", ib.leading_header(raw)
    yield "headered", ib.headered(raw, media)
    yield "headered, absent tracks", ib.headered(raw, media, absent)
    yield "headered, complete by size", ib.headered(raw, media, flags=some_absent, store_all=True)


class EveryGeometryAndForm(Case):
    def test_listings_of_every_form_and_option(self):
        for media, raw in _STANDARD.items():
            for form, data in forms(raw, media):
                name = "std.qxm"
                with open(self.path(name), "wb") as f:
                    f.write(data)
                for options in LISTING_OPTIONS:
                    with self.subTest(media=media, form=form, options=options):
                        expected, status = F.expected_listing(data, name, options)
                        args = [name] + ([options] if options else [])
                        self.assertRun(args, expected, status)
                with self.subTest(media=media, form=form, options="command letter V"):
                    expected, status = F.expected_listing(data, name, "/s")
                    self.assertRun(["V", name], expected, status)

    def test_track_maps_of_the_forms(self):
        # The map alone, written from the flags: absent tracks show as full stops, the complete
        # by size case as all stored, and tracks past the media's count get no mark.
        for media, raw in _STANDARD.items():
            g = ib.GEOMETRIES[media]
            for form, data in forms(raw, media):
                if form == "headered, absent tracks":
                    flags = list(data[1:162])
                    self.assertIn(0, flags[:g.tracks])
                else:
                    flags = [1] * 161
                with self.subTest(media=media, form=form):
                    with open(self.path("map.img"), "wb") as f:
                        f.write(data)
                    out, _ = self.run_qx(["map.img"])
                    self.assertTrue(out.startswith(F.crlf(F.track_map(F.MAP_NAMES[media], g.tracks, flags))))

    def test_absent_tracks_make_every_deleted_file_with_clusters_unrecoverable(self):
        raw = _STANDARD[3]
        g = ib.GEOMETRIES[3]
        data = ib.headered(raw, 3, {g.tracks - 1})
        ib.write(self.path("gap.qxm"), data)
        out, status = self.run_qx(["gap.qxm", "/d"])
        bad = [l for l in out.split(b"\r\n") if l.endswith(F.BAD_CLUSTER)]
        good = [l for l in out.split(b"\r\n") if l.startswith(b"?") and not l.endswith(F.BAD_CLUSTER)]
        self.assertEqual(sorted(l[:12] for l in bad), [b"?ELETE~1 TXT", b"?LDDIR      ", b"?ONE     TXT",
                                                         b"?PLIT    DAT"])
        self.assertEqual([l[:12] for l in good], [b"?ERO     TXT"], "a file of 0 bytes is always recoverable")
        self.assertEqual(status, 9)

    def test_verdicts_on_the_complete_image(self):
        # Recoverable: GONE (free clusters in a row), ZERO (no cluster), the deleted long name,
        # OLDDIR (a directory whose cluster is free). Not: SPLIT (fragmented: its second cluster
        # is GAP's) and SUB's OLD (NEWER took its first cluster).
        ib.write(self.path("std.img"), _STANDARD[5])
        out, status = self.run_qx(["std.img", "/s/d"])
        lines = out.split(b"\r\n")
        deleted = {l[:12]: l.endswith(F.BAD_CLUSTER) for l in lines if l.startswith(b"?")}
        self.assertEqual(deleted, {b"?PLIT    DAT": True, b"?LD      TXT": True, b"?LDDIR      ": False,
                                   b"?ONE     TXT": False, b"?ERO     TXT": False, b"?ELETE~1 TXT": False})
        self.assertEqual(status, 9)

    def test_deleted_subdirectory_is_entered_with_ds_only(self):
        ib.write(self.path("std.img"), _STANDARD[4])
        headings = lambda out: [l for l in out.split(b"\r\n") if l.startswith(F.sj("ディレクトリは"))]
        out, _ = self.run_qx(["std.img", "/s/d"])
        self.assertNotIn(F.sj("ディレクトリは \\?LDDIR\\"), headings(out))
        out, _ = self.run_qx(["std.img", "/s/ds"])
        self.assertIn(F.sj("ディレクトリは \\?LDDIR\\"), headings(out))
        self.assertEqual(headings(out), [F.sj("ディレクトリは \\" + p) for p in
                                         ["", "SUB\\", "SUB\\INNER\\", "SUB\\INNER\\DEEP\\", "TOOLS\\",
                                          "SCATTER\\", "EMPTY\\", "?LDDIR\\"]])
        # Not entered when the image leaves out a track.
        ib.write(self.path("std.qxm"), ib.headered(_STANDARD[4], 4, {159}))
        out, _ = self.run_qx(["std.qxm", "/s/ds"])
        self.assertNotIn(F.sj("ディレクトリは \\?LDDIR\\"), headings(out))


class Fixtures(unittest.TestCase):
    """The standard image holds what the listing tests rely on."""

    def test_fragmented_file_and_scattered_subdirectory(self):
        for media, raw in _STANDARD.items():
            with self.subTest(media=media):
                frag = ib.chain(raw, media, ib.first_cluster_of(raw, media, "FRAG.DAT"))
                self.assertNotEqual(frag, list(range(frag[0], frag[0] + len(frag))))
                scatter = ib.chain(raw, media, ib.first_cluster_of(raw, media, "SCATTER"))
                self.assertGreaterEqual(len(scatter), 3)
                self.assertNotEqual(scatter, list(range(scatter[0], scatter[0] + len(scatter))))

    def test_long_name_slots_are_there(self):
        for media, raw in _STANDARD.items():
            g = ib.GEOMETRIES[media]
            root = raw[g.root_offset:g.root_offset + g.root_sectors * g.sector_size]
            slots = [root[i:i + 32] for i in range(0, len(root), 32) if root[i + 11] == 0x0F]
            with self.subTest(media=media):
                self.assertTrue(any(s[0] != 0xE5 for s in slots))
                self.assertTrue(any(s[0] == 0xE5 for s in slots))


class FactsAgainstOtherReaders(Case):
    """Names, sizes, dates, times and attribute letters of a recursive listing against mdir,
    mattrib and fls; the free space against fsck.fat."""

    def test_entries_and_free_space(self):
        for media in _STANDARD:
            with self.subTest(media=media):
                image = standard_path(media)
                out, status = self.run_qx([os.path.relpath(image, self.dir), "/s"])
                self.assertEqual(status, 0)
                printed = F.parse_listing(out)
                facts = F.tool_facts(image)
                self.assertGreater(len(facts), 50)
                self.assertEqual(printed, facts)
                free = [l for l in out.split(b"\r\n") if l.endswith(F.sj(" バイトが使用可能です."))]
                self.assertEqual(free, [F.free_space(F.fsck_free_bytes(image)).rstrip(b"\n")])


class PaddedLayout(Case):
    """The 640 KB file system in nine-slot tracks behind a header of type 4 or 5."""

    def test_padded_640_listings(self):
        raw = _STANDARD[4]
        for header_media in (4, 5):
            data = ib.padded_640(raw, header_media)
            ib.write(self.path("pad.qxm"), data)
            for options in ["", "/s", "/s/d", "/s/v/ds"]:
                with self.subTest(header_media=header_media, options=options):
                    expected, status = F.expected_listing(data, "pad.qxm", options)
                    self.assertTrue(expected.startswith(dos("\n[TRACK MAP]  (2DD 640K format)\n")))
                    # Same entries and free space as the plain 640 KB image it was made from.
                    plain, _ = F.expected_listing(raw, "pad.qxm", options)
                    self.assertEqual(expected, plain)
                    self.assertRun(["pad.qxm"] + ([options] if options else []), expected, status)

    def test_padded_free_space_against_fsck(self):
        ib.write(self.path("pad.qxm"), ib.padded_640(_STANDARD[4], 5))
        out, _ = self.run_qx(["pad.qxm"])
        self.assertTrue(out.endswith(F.crlf(F.free_space(F.fsck_free_bytes(standard_path(4))))))


class LabelAndSerial(Case):
    """The label line and the serial number line."""

    def test_label_cases(self):
        label = lambda name, attr=ib.ATTR_VOLUME: ib.make_entry(name[:8], name[8:], attr=attr)
        cases = [
            # (name, root entries to poke from index 0, serial signature byte, label shown, serial)
            ("no label entry", [ib.make_entry("A", "TXT")], 0x29, None, 0x1A2B3C4D),
            ("label MYDISK", [label("MYDISK")], 0x29, b"MYDISK     ", 0x1A2B3C4D),
            ("deleted label and a long-name slot skipped", [b"\xE5" + label("OLDLABEL")[1:], DUMP_SLOT],
             0x29, None, 0x1A2B3C4D),
            ("the later of two labels", [label("FIRST"), label("SECOND")], 0x29, b"SECOND     ", 0x1A2B3C4D),
            ("label with a first byte 0x05", [label("\x05BC")], 0x29, b"\xE5BC        ", 0x1A2B3C4D),
            ("no extended boot signature", [label("MYDISK")], 0x28, b"MYDISK     ", None),
        ]
        for name, entries, signature, shown, serial in cases:
            with self.subTest(name):
                raw = bytearray(F.build(self.path("l.img"), 3, [], label=None))
                for i, e in enumerate(entries):
                    ib.put_root_entry(raw, 3, i, e)
                raw[0x26] = signature
                ib.write(self.path("l.img"), raw)
                out, status = self.run_qx(["l.img"])
                head = F.crlf(F.label_line(b"l.img", shown) + (F.serial_line(serial) if serial else b"") +
                              F.sj(" ディレクトリは \\\n"))
                self.assertIn(head, out)
                self.assertEqual(status, 0)
                self.assertEqual(out, F.expected_listing(bytes(raw), "l.img")[0])


class DumpBuffer(Case):
    def test_slots_of_skipped_deleted_entries_are_dumped_with_the_next_entry_at_most_32(self):
        # Three deleted files with names of 12 slots each, then a file: /v without /d dumps the
        # first 32 of the 36 collected slots with that file; with /d each goes with its own.
        long = ["%s %s.txt" % (c * 70, c * 80) for c in "abc"]
        entries = [F.LongFile(n, b"x", T1) for n in long] + [ib.File("AFTER.TXT", b"y", T2)] + \
                  [ib.Deleted(n) for n in long]
        raw = F.build(self.path("d.img"), 3, entries)
        g = ib.GEOMETRIES[3]
        root = raw[g.root_offset:g.root_offset + 40 * 32]
        self.assertEqual(sum(1 for i in range(0, len(root), 32) if root[i + 11] == 0x0F), 36)
        for options in ["/v", "/v/d"]:
            with self.subTest(options=options):
                expected, status = F.expected_listing(raw, "d.img", options)
                self.assertRun(["d.img", options], expected, status)
        out, _ = self.run_qx(["d.img", "/v"])
        after = out.split(b"AFTER    TXT")[1].split(b"\r\n")[1:]
        self.assertEqual(len([l for l in after if l.startswith(b" ") and len(l) == 48]), 64 + 2)

    def test_slots_left_at_the_end_of_a_directory_go_with_the_first_entry_of_the_next(self):
        entries = [ib.Dir("SUB", T1), F.LongFile("Last Long Name.txt", b"z", T1),
                   ib.Deleted("Last Long Name.txt")]
        raw = F.build(self.path("n.img"), 6, entries)
        expected, status = F.expected_listing(raw, "n.img", "/s/v")
        self.assertRun(["n.img", "/s/v"], expected, status)
        sub = expected.split(F.sj("ディレクトリは \\SUB\\"))[1]
        self.assertTrue(sub.split(b"\r\n")[2].startswith(b".            <DIR>"))
        self.assertTrue(sub.split(b"\r\n")[3].startswith(b" E5 "), "the deleted slots follow the . entry")


class SeveralImages(Case):
    def test_totals_count_one_image_and_a_refused_image_leaves_status_2(self):
        a = F.build(self.path("a.img"), 7, GOLDEN_ENTRIES)
        b = F.build(self.path("b.img"), 6, [ib.File("ONE.TXT", b"1" * 5, T1)])
        ib.write(self.path("c.img"), ib.header_only(9))
        out, status = self.run_qx(["*.img", "/s"])
        expected = (F.expected_listing(a, "a.img", "/s")[0] + F.expected_listing(b, "b.img", "/s")[0] +
                    message(2, "c.img"))
        self.assertEqual(out, expected)
        self.assertEqual(status, 2)

    def test_long_name_slots_do_not_carry_over_to_the_next_image(self):
        a = F.build(self.path("a.img"), 6, [F.LongFile("Trailing Long Name.txt", b"t", T1),
                                            ib.Deleted("Trailing Long Name.txt")])
        b = F.build(self.path("b.img"), 6, [ib.File("PLAIN.TXT", b"p", T1)])
        out, status = self.run_qx(["*.img", "/v"])
        self.assertEqual(out, F.expected_listing(a, "a.img", "/v")[0] + F.expected_listing(b, "b.img", "/v")[0])
        self.assertNotIn(b" E5 ", out, "no dump at all: the slots of a.img are not dumped with PLAIN.TXT")
        self.assertEqual(status, 0)


if __name__ == "__main__":
    unittest.main()
