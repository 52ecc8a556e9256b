"""Expected listing output and the images the listing tests run on.

The expected output is worked out here from the bytes of the image file, by the rules of the
listing: the size probe and the header, the boot area read in order from the first stored sector,
the FAT12 unpacking, cluster addressing around absent tracks and the padded 640 KB slots, the
track map, the label and serial lines, the directory scan, the depth-first walk, the entry line
columns, the undelete verdict of deleted entries and the entry dumps. None of it asks the
program under test; the facts it reads (names, sizes, dates, attributes, free space) are checked
against mtools, sleuthkit and dosfstools by the tests themselves.

Images are made with mkfs.fat and mtools through imagebuild, which also wraps them (headered,
absent tracks, padded, leading header) and pokes damage into them.
"""

from __future__ import annotations

import re
import struct
import subprocess
from dataclasses import dataclass, field
from typing import NamedTuple

import imagebuild as ib

SJIS = "cp932"


# ---------------------------------------------------------------------------------------------
# Media, and the images the tests list.

GEOMETRIES = ib.GEOMETRIES
RAW_SIZES = {m: g.raw_size for m, g in GEOMETRIES.items()}
MEDIA_PADDED = 0x0C
# Names of the track map heading, by media type modulo 8.
MAP_NAMES = {1: "HD 8sector", 2: "HD 15sector", 3: "HD 1.44M", 4: "DD 640K", 5: "DD 720K",
             6: "D 320K", 7: "D 360K"}


class LongFile(NamedTuple):
    """A file copied with long names on: mtools writes long-name slots before its entry."""
    name: str
    data: bytes = b""
    mtime: tuple = ib.DEFAULT_TIME
    attrs: str = ""


class DelTree(NamedTuple):
    """Deletes a directory with everything in it (mdeltree)."""
    name: str


def _mtools_env() -> dict:
    env = dict(ib._tool_env())
    env.pop("MTOOLS_NO_VFAT", None)
    return env


def mtool(*args: str) -> str:
    """Runs one mtools command with the builder's fixed environment; returns its output."""
    done = subprocess.run(list(args), env=_mtools_env(), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60)
    if done.returncode != 0:
        raise RuntimeError("%s failed: %s" % (" ".join(args), done.stderr.decode(errors="replace")))
    return done.stdout.decode("latin-1")


def build(path: str, media: int, entries, label: str | None = "MYDISK", serial: int = ib.DEFAULT_SERIAL,
          dos_entries: bool = True) -> bytes:
    """Makes a raw image at path with the entries added in order; returns its bytes.

    Besides the builder's File, Dir, Deleted and Label this takes LongFile and DelTree. With
    dos_entries the reserved bytes of every entry but the long-name slots are cleared, as DOS
    leaves them (mtools keeps creation and access stamps there)."""
    plain = []

    def flush():
        if plain:
            for e in plain:
                _add_plain(path, e)
            plain.clear()

    ib.mkfs(path, media, label, serial)
    for e in entries:
        if isinstance(e, LongFile):
            ib.add_file(path, e.name, e.data, e.mtime, vfat=True)
            if e.attrs:
                ib.set_attrs(path, e.name, e.attrs)
        elif isinstance(e, DelTree):
            mtool("mdeltree", "-i", path, "::" + e.name)
        else:
            _add_plain(path, e)
    with open(path, "rb") as f:
        raw = bytearray(f.read())
    if dos_entries:
        for off, _ in ib.walk_entries(raw, media, deleted=True):
            if raw[off + 11] != 0x0F:
                raw[off + 12:off + 22] = bytes(10)
        ib.write(path, raw)
    return bytes(raw)


def _add_plain(path: str, e) -> None:
    if isinstance(e, ib.Dir):
        ib.add_dir(path, e.name, e.mtime)
    elif isinstance(e, ib.File):
        ib.add_file(path, e.name, e.data, e.mtime)
    elif isinstance(e, ib.Deleted):
        ib.delete(path, e.name, e.directory)
        return
    elif isinstance(e, ib.Label):
        ib.set_label(path, e.label)
        return
    else:
        raise TypeError(e)
    if e.attrs:
        ib.set_attrs(path, e.name, e.attrs)


T1 = (1995, 3, 5, 14, 7, 8)
T2 = (1996, 7, 1, 9, 5, 2)
T3 = (2001, 1, 9, 9, 5, 2)
T4 = (1991, 11, 11, 5, 0, 0)
T5 = (2019, 12, 31, 23, 59, 58)


def _data(n: int, seed: int) -> bytes:
    return bytes((i * 7 + seed) & 0xFF for i in range(n))


def standard_entries(cluster_size: int) -> list:
    """The content of the standard image: files, a tree three levels deep, hidden, system and
    read-only entries, long names, a fragmented file, a subdirectory whose chain is scattered,
    an empty subdirectory, and deleted entries of every kind at the end (so that no later
    entry takes their slots): a recoverable file, one whose first cluster a newer file took,
    a fragmented one, one of 0 bytes, one with a long name, and a deleted subdirectory."""
    per_cluster = cluster_size // 32
    c = cluster_size
    return [
        ib.File("README.TXT", _data(1234, 1), T1),
        ib.File("AUTOEXEC.BAT", _data(300, 2), T2),
        ib.Dir("SUB", T1),
        ib.Dir("SUB/INNER", T2),
        ib.Dir("SUB/INNER/DEEP", T3),
        ib.File("SUB/INNER/DEEP/LEAF.TXT", _data(5000, 3), T3),
        ib.File("SUB/NOTES.TXT", _data(700, 4), T4),
        ib.Dir("TOOLS", T4, "+h"),
        ib.File("TOOLS/IO.SYS", _data(900, 5), T4, "+h +s +r"),
        ib.File("MSDOS.SYS", _data(400, 6), T4, "+h +s +r"),
        ib.File("RO.TXT", b"read only\r\n", T5, "+r -a"),
        LongFile("Long File Name.txt", _data(2100, 7), T5),
        ib.Dir("SCATTER", T2),
        ib.File("A.DAT", _data(3 * c, 8), T1),
        ib.File("B.DAT", _data(2 * c, 9), T1),
        ib.File("C.DAT", _data(c, 10), T1),
        ib.Deleted("B.DAT"),
        ib.File("FRAG.DAT", _data(5 * c - 100, 11), T2),
        LongFile("SUB/Another Long Name.doc", _data(10, 12), T3),
        *[ib.File("SCATTER/E%02d.TXT" % i, b"", T1) for i in range(per_cluster + 4)],
        ib.File("SCATTER/LAST.TXT", _data(c + 1, 13), T2),
        *[ib.File("SCATTER/F%02d.TXT" % i, b"", T1) for i in range(per_cluster)],
        ib.Dir("EMPTY", T3),
        ib.File("SUB/OLD.TXT", _data(2 * c + 1, 14), T1),
        ib.File("SUB/SPACER.TXT", _data(10, 15), T1),
        ib.Deleted("SUB/OLD.TXT"),
        ib.File("NEWER.TXT", _data(100, 16), T5),
        ib.File("FRAG2.DAT", _data(c, 17), T1),
        ib.File("GAP.DAT", _data(c, 18), T1),
        ib.Deleted("FRAG2.DAT"),
        ib.File("SPLIT.DAT", _data(3 * c, 19), T2),
        ib.Dir("OLDDIR", T3),
        ib.File("OLDDIR/X.TXT", _data(30, 20), T3),
        ib.File("GONE.TXT", _data(2 * c + 500, 21), T1),
        ib.File("ZERO.TXT", b"", T2),
        LongFile("Deleted Long Name.txt", _data(40, 22), T4),
        ib.Deleted("SPLIT.DAT"),
        DelTree("OLDDIR"),
        ib.Deleted("GONE.TXT"),
        ib.Deleted("ZERO.TXT"),
        ib.Deleted("Deleted Long Name.txt"),
    ]


def standard_image(path: str, media: int, dos_entries: bool = True) -> bytes:
    g = GEOMETRIES[media]
    return build(path, media, standard_entries(g.cluster_size), dos_entries=dos_entries)



# ---------------------------------------------------------------------------------------------
# Texts of the listing, as bytes with "\n" line ends (see crlf()).

def sj(text: str) -> bytes:
    return text.encode(SJIS)


def crlf(data: bytes) -> bytes:
    return data.replace(b"\n", b"\r\n")


def track_map(map_name: str, tracks: int, flags) -> bytes:
    out = b"\n[TRACK MAP]  (2" + map_name.encode() + b" format)"
    for r in (0, 40, 80, 120):
        out += b"\n%3d:" % r
        for t in range(r, min(r + 40, tracks)):
            out += b"O" if flags[t] else b"."
    return out + b"\n"


def label_line(image_path: bytes, label: bytes | None) -> bytes:
    text = sj("ありません.") if label is None else b" " + label
    return b"\n" + sj(" ドライブ ") + image_path + sj(" のボリュームラベルは") + text + b"\n"


def serial_line(serial: int) -> bytes:
    return sj(" ボリュームシリアル番号は %04X-%04X\n" % (serial >> 16, serial & 0xFFFF))


def heading(path: bytes, single: bool) -> bytes:
    return (b" " if single else b"\n") + sj("ディレクトリは \\") + path + b"\n\n"


def attribute_letters(attr: int) -> bytes:
    return b" ".join([b"R" if attr & 1 else b"_", b"H" if attr & 2 else b"_",
                      b"S" if attr & 4 else b"_", b"A" if attr & 0x20 else b"_"])


BAD_CLUSTER = sj("クラスタが無効です.(9)")


def entry_line(name: bytes, ext: bytes, attr: int, size: int, date: int, time: int,
               bad: bool = False) -> bytes:
    """One entry line: padded name and extension, size or <DIR>, date, time, attribute letters."""
    out = name + b" " + ext + b" "
    out += b"<DIR>     " if attr & 0x10 else b"%9d " % size
    out += b"%02d-%02d-%02d   %2d:%02d:%02d   " % ((1980 + (date >> 9)) % 100, (date >> 5) & 15, date & 31,
                                                 (time >> 11) & 31, (time >> 5) & 63, (time & 31) * 2)
    out += attribute_letters(attr) + b" "
    return out + (BAD_CLUSTER if bad else b"") + b"\n"


def count_line(count: int, total: int) -> bytes:
    return b"%9d " % count + sj("個") + b"      " + b"%10d" % total + sj(" バイトのファイルがあります.") + b"\n"


def grand_total(count: int, total: int) -> bytes:
    return b"\n" + sj("ファイルリスト総数:") + b"\n" + count_line(count, total)


def free_space(total: int) -> bytes:
    return b" " * 18 + b"%10d" % total + sj(" バイトが使用可能です.") + b"\n"


def hex_dump(data: bytes) -> bytes:
    out = b""
    for i, byte in enumerate(data):
        out += b" %02X" % byte
        if i % 16 == 15:
            out += b"\n"
    return out


def msg_bad_fat(image_path: bytes) -> bytes:
    return sj("\nファイルアロケーションテーブルが不良です.(5) ドライブ ") + image_path + b"\n"


def msg_rejected(image_path: bytes) -> bytes:
    return sj("\nこのディスクは使えません.(2) ドライブ ") + image_path + b"\n"


MSG_READ_ERROR = sj("読み込みができません.(6)") + b"\n"


def pack_date(y: int, m: int, d: int) -> int:
    return ((y - 1980) << 9) | (m << 5) | d


def pack_time(h: int, mi: int, s: int) -> int:
    return (h << 11) | (mi << 5) | (s // 2)


# ---------------------------------------------------------------------------------------------
# A model of the listing, worked out from the image file's bytes.

class Stop(Exception):
    """A fatal end of the run: carries its exit status."""

    def __init__(self, status: int):
        super().__init__(status)
        self.status = status


@dataclass
class Volume:
    """An image as the listing sees it after the boot area has been loaded."""
    data: bytes
    media: int
    geo: ib.Geometry
    offset: int
    flags: list[int]
    complete: bool
    boot: bytes
    fat: list[int]
    root: bytes
    last: int
    spt: int  # track stride used for addressing (9 for the padded layout)
    fat_sectors: int


@dataclass
class ListingOptions:
    single: bool = True
    undelete: int = 0
    only: bool = False
    dump: bool = False

    @classmethod
    def parse(cls, groups: str) -> "ListingOptions":
        """The few listing letters the tests use: s, d, i, ds, is, k, v."""
        o = cls()
        g = groups.upper().replace("/", "")
        i = 0
        while i < len(g):
            c = g[i]
            if c in "DI":
                if i + 1 < len(g) and g[i + 1] == "S":
                    o.undelete = 2
                    i += 1
                else:
                    o.undelete = 1
            elif c == "S":
                o.single = False
            elif c == "K":
                o.only = True
            elif c == "V":
                o.dump = True
            else:
                raise ValueError(c)
            i += 1
        if o.undelete == 0:
            o.only = False
        return o


def fat12_get(fat: bytes, n: int) -> int:
    """Entry n of a packed FAT12: two entries share three bytes, the odd one in the high 12 bits."""
    word = fat[3 * n // 2] | (fat[3 * n // 2 + 1] << 8)
    return (word >> 4) if n & 1 else (word & 0xFFF)


def probe(data: bytes) -> tuple[int, int]:
    """Media type and data offset from the file size; media 0 means headered."""
    for m, size in RAW_SIZES.items():
        if len(data) == size:
            return m, 0
        if len(data) == size + 4096:
            return m, 4096
    return 0, 162


def load(data: bytes, out: list[bytes], image_path: bytes) -> Volume | None:
    """Loads the boot area as the program does; None after a refusal (message (2))."""
    media, offset = probe(data)
    flags = [1] * 161
    pos = offset

    def read(n: int) -> bytes | None:
        nonlocal pos
        chunk = data[pos:pos + n]
        pos += n
        return chunk if len(chunk) == n else None

    if offset == 162:
        pos = 0
        header = read(162)
        if header is None:
            out.append(msg_rejected(image_path))
            return None
        media, flags = header[0], list(header[1:162])
    if any(f > 1 for f in flags) or media == 0 or media > 7:
        out.append(msg_rejected(image_path))
        return None
    geo = GEOMETRIES[media]
    complete = all(flags[t] for t in range(geo.tracks))
    if not complete and len(data) - offset == geo.raw_size:
        flags = [1] * 161
        complete = True
    ss = geo.sector_size
    boot = read(ss)
    fatbuf = read(ss * geo.fat_sectors) if boot is not None else None
    if fatbuf is not None:
        pos += ss * geo.fat_sectors
    root = read(ss * geo.root_sectors) if fatbuf is not None else None
    if root is None:
        out.append(msg_rejected(image_path))
        return None
    spt, fat_sectors = geo.sectors_per_track, geo.fat_sectors
    if offset == 162 and media in (4, 5):
        probe_at = (5 - media) * 1024 + 512
        if root[probe_at:probe_at + 512] == b"\xE5" * 512:
            media, spt, fat_sectors = MEDIA_PADDED, 8, 2
            pos = offset + ss
            fatbuf = read(2 * ss)
            pos += 2 * ss
            first = read(3 * ss) if fatbuf is not None else None
            pos += ss
            second = read(4 * ss) if first is not None else None
            if second is None:
                out.append(msg_rejected(image_path))
                return None
            root = first + second + root[7 * ss:]
    last = (geo.tracks * spt - 1 - 2 * fat_sectors - geo.root_sectors + 2) // geo.sectors_per_cluster - (1 // geo.sectors_per_cluster)
    fat = [0] * 2851
    fatbuf = fatbuf + b"\0\0\0"  # the unpacking of the last pair may touch the byte after the FAT
    for n in range(0, last + 1, 2):
        fat[n] = fat12_get(fatbuf, n)
        fat[n + 1] = fat12_get(fatbuf, n + 1)
    if media == MEDIA_PADDED:
        spt = 9
    return Volume(data, media, geo, offset, flags, complete, boot, fat, root, last, spt, fat_sectors)


def seek_cluster(v: Volume, n: int) -> int:
    g = v.geo
    sector = ((n - 2) * g.sectors_per_cluster + 1 + 2 * v.fat_sectors + g.root_sectors) & 0xFFFF
    if v.media == MEDIA_PADDED:
        sector += n // 4 + 1
    track = sector // v.spt
    absent = sum(1 for t in range(min(track, 161)) if v.flags[t] == 0)
    return (v.offset + g.sector_size * sector - g.sector_size * absent * v.spt) & 0xFFFFFFFF


def volume_label(root: bytes) -> bytes | None:
    label = None
    for e in scan(root):
        if e[0] == 0xE5 or not e[11] & 0x08 or e[11] == 0x0F:
            continue
        text = e[:11].split(b"\0")[0]
        if text[:1] == b"\x05":
            text = b"\xE5" + text[1:]
        label = text
    return label


def scan(buf: bytes):
    return ib.entries(buf[:len(buf) & 0xFFFF])


def decode(e: bytes) -> tuple[bytes, bytes]:
    name = e[:8].split(b"\0")[0]
    if name[:1] == b"\xE5":
        name = b"?" + name[1:]
    elif name[:1] == b"\x05":
        name = b"\xE5" + name[1:]
    return name, e[8:11].split(b"\0")[0]


def full_name(e: bytes) -> bytes:
    name, ext = decode(e)
    full = name.rstrip(b" ")
    if ext != b"   ":
        full = (full + b"." + ext).rstrip(b" ")
    return full


def recoverable(v: Volume, e: bytes, undelete: int) -> bool:
    """The undelete test of a listing, judged against the FAT as loaded."""
    def free(k: int) -> bool:
        return k < 2851 and k <= v.last and v.fat[k] == 0

    size = struct.unpack_from("<I", e, 28)[0]
    k = ib.first_cluster(e)
    ok = True
    if k != 0:
        if not v.complete or not free(k):
            ok = False
        if e[11] & 0x10 and undelete != 2:
            return ok
    if size != 0 and k != 0:
        for _ in range((size - 1) // v.geo.cluster_size):
            if not ok:
                break
            if not free(k + 1):
                ok = False
            k += 1
    return ok


@dataclass
class Listing:
    v: Volume
    opts: ListingOptions
    image_path: bytes
    out: list[bytes] = field(default_factory=list)
    total_entries: int = 0
    total_bytes: int = 0
    slots: bytes = b""
    status: int = 0
    read: set[int] = field(default_factory=set)

    def list_directory(self, buf: bytes, path: bytes) -> None:
        o = self.opts
        self.out.append(heading(path, o.single))
        count = size_sum = 0
        for e in scan(buf):
            if e[11] == 0x0F:
                if len(self.slots) < 1024:
                    self.slots += e
            if e[0] == 0xE5 and o.undelete == 0:
                continue
            if e[11] & 0x08:
                continue
            name, ext = decode(e)
            if o.only and not name.startswith(b"?"):
                continue
            size = struct.unpack_from("<I", e, 28)[0]
            count += 1
            size_sum = (size_sum + size) & 0xFFFFFFFF
            self.total_entries = (self.total_entries + 1) & 0xFFFF
            self.total_bytes = (self.total_bytes + size) & 0xFFFFFFFF
            time, date = struct.unpack_from("<HH", e, 22)
            bad = e[0] == 0xE5 and not recoverable(self.v, e, o.undelete)
            if bad:
                self.status = 9
            self.out.append(entry_line(name, ext, e[11], size, date, time, bad))
            if o.dump:
                if self.slots:
                    self.out.append(hex_dump(self.slots))
                if self.slots or any(e[12:22]):
                    self.out.append(hex_dump(e) + b"\n")
            self.slots = b""
        self.out.append(count_line(count, size_sum))

    def read_subdirectory(self, e: bytes, above: set[int]) -> tuple[bytes, list[int]] | None:
        """The subdirectory's bytes and chain; None when the chain meets clusters already read
        for this image (cross-linked directories are listed as entries but walked only once).
        A chain that breaks the chain rules, loops, or reaches a cluster of a directory on the
        walk path ends the run with message (5)."""
        v = self.v
        first = ib.first_cluster(e)
        chain, seen, k = [], set(above), first
        while True:
            if k > v.last or v.fat[k] == k or k in seen:
                self.out.append(msg_bad_fat(self.image_path))
                raise Stop(5)
            seen.add(k)
            chain.append(k)
            k = v.fat[k] or 0xFFF
            if k >= 0xFF0:
                break
        if self.read.intersection(chain):
            return None
        self.read.update(chain)
        buf = b""
        for k in chain:
            at = seek_cluster(v, k)
            piece = v.data[at:at + v.geo.cluster_size]
            if len(piece) != v.geo.cluster_size:
                self.out.append(MSG_READ_ERROR)
                raise Stop(6)
            buf += piece
        return buf, chain

    def walk(self, buf: bytes, path: bytes, above: set[int]) -> None:
        """Lists the directory, then walks its subdirectories depth first; above holds the
        clusters of the directories on the walk path."""
        v = self.v
        self.list_directory(buf, path)
        for e in scan(buf):
            first = ib.first_cluster(e)
            if e[0] == 0xE5 and not (self.opts.undelete == 2 and v.complete and first <= v.last
                                     and v.fat[first] == 0):
                continue
            if e[0] == 0x2E or e[11] & 0x08 or not e[11] & 0x10:
                continue
            sub = self.read_subdirectory(e, above)
            if sub is not None:
                self.walk(sub[0], path + full_name(e) + b"\\", above | set(sub[1]))


def expected_listing(data: bytes, image_path: bytes | str, options: str | ListingOptions = "") -> tuple[bytes, int]:
    """Everything a listing run prints for one image, with CR LF line ends, and its exit status."""
    if isinstance(image_path, str):
        image_path = image_path.encode(SJIS)
    opts = options if isinstance(options, ListingOptions) else ListingOptions.parse(options)
    out: list[bytes] = []
    v = load(data, out, image_path)
    if v is None:
        return crlf(b"".join(out)), 2
    out.append(track_map(MAP_NAMES[v.media % 8], v.geo.tracks, v.flags))
    out.append(label_line(image_path, volume_label(v.root)))
    if v.boot[0x26] == 0x29:
        out.append(serial_line(struct.unpack_from("<I", v.boot, 0x27)[0]))
    run = Listing(v, opts, image_path, out)
    try:
        if opts.single:
            run.list_directory(v.root, b"")
        else:
            run.walk(v.root, b"", set())
            out.append(grand_total(run.total_entries, run.total_bytes))
    except Stop as stop:
        return crlf(b"".join(out)), stop.status
    free = sum(1 for k in range(v.last + 1) if v.fat[k] == 0)
    out.append(free_space(free * v.geo.cluster_size & 0xFFFFFFFF))
    return crlf(b"".join(out)), run.status


# ---------------------------------------------------------------------------------------------
# Facts from the independent readers, keyed by the 8.3 path from the root ("SUB/INNER/LEAF.TXT").

@dataclass
class Fact:
    size: int | None = None      # None for a directory
    minute: str = ""             # yyyy-mm-dd hh:mm, from mdir
    stamp: str = ""              # yyyy-mm-dd hh:mm:ss, from fls
    letters: str = ""            # the sorted attribute letters among A, H, R, S, from mattrib


def tool_facts(image: str) -> dict[str, Fact]:
    """Names, sizes and minutes from mdir -/ -a, attributes from mattrib -/, seconds from fls,
    for every entry that is not deleted (the dot entries and the label excepted)."""
    facts: dict[str, Fact] = {}
    long_to_short: dict[str, str] = {}
    current = None
    for text in mtool("mdir", "-/", "-a", "-i", image, "::").splitlines():
        m = re.match(r"Directory for ::/(.*)$", text)
        if m:
            current = m.group(1)
            continue
        m = re.match(r"^(.{8}) (.{3}) +(<DIR>|[\d ]+?) +(\d{4}-\d\d-\d\d) +(\d+):(\d\d)(?:\s+(.*?))?\s*$", text)
        if not m or current is None or m.group(1).startswith("."):
            continue
        name = m.group(1).rstrip() + ("." + m.group(2).rstrip() if m.group(2).strip() else "")
        parent = long_to_short.get(current, current)
        path = (parent + "/" if parent else "") + name
        if m.group(7) and m.group(7) != name:
            long_to_short[(current + "/" if current else "") + m.group(7).rstrip()] = path
        long_to_short.setdefault((current + "/" if current else "") + name, path)
        size = None if m.group(3) == "<DIR>" else int(m.group(3).replace(" ", ""))
        facts[path] = Fact(size, "%s %02d:%s" % (m.group(4), int(m.group(5)), m.group(6)))
    for text in mtool("mattrib", "-/", "-i", image, "::").splitlines():
        m = re.match(r"^(.{10}) *::/(.+)$", text)
        if m:
            path = long_to_short.get(m.group(2), m.group(2))
            if path in facts:
                facts[path].letters = "".join(sorted(set(m.group(1)) - {" "}))
    done = subprocess.run(["fls", "-r", "-p", "-l", "-f", "fat12", image], capture_output=True, timeout=60)
    for text in done.stdout.decode("latin-1").splitlines():
        parts = text.split("\t")
        if len(parts) < 3 or "*" in parts[0] or not parts[0][:1] in "rd":
            continue
        path = long_to_short.get(parts[1], parts[1])
        if path in facts:
            facts[path].stamp = parts[2].split(" (")[0]
    return facts


def fsck_free_bytes(image: str) -> int:
    """Free space from fsck.fat -n -v: the data clusters less the used ones, times the cluster size."""
    done = subprocess.run(["fsck.fat", "-n", "-v", image], capture_output=True, env=_mtools_env(), timeout=60)
    text = done.stdout.decode("latin-1")
    used = re.search(r"(\d+)/(\d+) clusters", text)
    cluster = re.search(r"(\d+) bytes per cluster", text)
    if not used or not cluster:
        raise AssertionError(text)
    return (int(used.group(2)) - int(used.group(1))) * int(cluster.group(1))


def parse_listing(out: bytes) -> dict[str, Fact]:
    """The entries of a recursive listing as printed, read back by the documented columns."""
    facts: dict[str, Fact] = {}
    current = None
    for text in out.decode(SJIS).split("\r\n"):
        if text.startswith("ディレクトリは \\") or text.startswith(" ディレクトリは \\"):
            current = text.split("\\", 1)[1].replace("\\", "/")
            continue
        m = re.match(r"^(.{8}) (.{3}) (<DIR>    |[ \d]{9}) (\d\d)-(\d\d)-(\d\d)   ([ \d]\d):(\d\d):(\d\d)   "
                     r"([R_]) ([H_]) ([S_]) ([A_]) $", text)
        if not m or current is None or m.group(1).startswith("."):
            continue
        name = m.group(1).rstrip() + ("." + m.group(2).rstrip() if m.group(2).strip() else "")
        yy = int(m.group(4))
        year = 1900 + yy if yy >= 80 else 2000 + yy
        size = None if m.group(3).startswith("<DIR>") else int(m.group(3))
        minute = "%04d-%s-%s %02d:%s" % (year, m.group(5), m.group(6), int(m.group(7)), m.group(8))
        letters = "".join(sorted(c for c in m.group(10, 11, 12, 13) if c != "_"))
        facts[current + name] = Fact(size, minute, minute + ":" + m.group(9), letters)
    return facts
