"""Expected listing output and the images the listing tests run on.

The expected output is worked out here from the bytes of the image file, by the rules of the
listing: the size probe and the header, the boot area read in order from the first stored sector,
the FAT12 unpacking, cluster addressing around absent tracks and the padded 640 KB slots, the
track map, the label and serial lines, the directory scan, the depth-first walk, the entry line
columns, the undelete verdict of deleted entries and the entry dumps. None of it asks the
program under test; the facts it reads (names, sizes, dates, attributes, free space) are checked
against mtools, sleuthkit and dosfstools by the tests themselves.

Images are made with mkfs.fat and mtools, then wrapped (headered, absent tracks, padded, leading
header) and damaged by the pokes below.
"""

from __future__ import annotations

import os
import re
import struct
import subprocess
from dataclasses import dataclass, field

SJIS = "cp932"


# ---------------------------------------------------------------------------------------------
# Geometry of the seven media types, and the mkfs.fat parameters that make each layout.

@dataclass(frozen=True)
class Geometry:
    media: int
    key: str
    map_name: str
    tracks: int
    sector_size: int
    cluster_size: int
    sectors_per_track: int
    fat_sectors: int
    root_sectors: int

    @property
    def spc(self) -> int:
        return self.cluster_size // self.sector_size

    @property
    def raw_size(self) -> int:
        return self.tracks * self.sectors_per_track * self.sector_size

    @property
    def root_entries(self) -> int:
        return self.root_sectors * self.sector_size // 32

    @property
    def total_sectors(self) -> int:
        return self.tracks * self.sectors_per_track

    @property
    def last_cluster(self) -> int:
        return (self.total_sectors - 1 - 2 * self.fat_sectors - self.root_sectors + 2) // self.spc - (1 // self.spc)

    @property
    def data_clusters(self) -> int:
        return self.last_cluster - 1

    @property
    def track_bytes(self) -> int:
        return self.sectors_per_track * self.sector_size


GEOMETRIES = [
    Geometry(1, "2hd8", "HD 8sector", 154, 1024, 1024, 8, 2, 6),
    Geometry(2, "2hd15", "HD 15sector", 160, 512, 512, 15, 7, 14),
    Geometry(3, "2hd144", "HD 1.44M", 160, 512, 512, 18, 9, 14),
    Geometry(4, "2dd640", "DD 640K", 160, 512, 1024, 8, 2, 7),
    Geometry(5, "2dd720", "DD 720K", 160, 512, 1024, 9, 3, 7),
    Geometry(6, "2d320", "D 320K", 80, 512, 1024, 8, 1, 7),
    Geometry(7, "2d360", "D 360K", 80, 512, 1024, 9, 2, 7),
]
BY_MEDIA = {g.media: g for g in GEOMETRIES}
BY_KEY = {g.key: g for g in GEOMETRIES}
MEDIA_PADDED = 0x0C
RAW_SIZES = {g.media: g.raw_size for g in GEOMETRIES}

# Fixed moment for everything mtools and mkfs.fat stamp themselves: 1995-05-09 06:13:20 UTC.
FIXED_EPOCH = "800000000"


def tool_env(extra: dict | None = None) -> dict:
    env = dict(os.environ)
    env.update({"LC_ALL": "C", "TZ": "UTC", "MTOOLS_SKIP_CHECK": "1", "SOURCE_DATE_EPOCH": FIXED_EPOCH})
    if extra:
        env.update(extra)
    return env


def run_tool(args: list[str], **kw) -> str:
    done = subprocess.run(args, capture_output=True, env=tool_env(), timeout=60, **kw)
    if done.returncode != 0:
        raise RuntimeError(f"{args!r} failed: {done.stderr.decode(errors='replace')}")
    return done.stdout.decode("latin-1")


def mkfs(path: str, geo: Geometry, label: str | None = None, serial: int | None = 0x1A2B3C4D) -> None:
    """Makes an empty file system of the geometry's fixed layout with mkfs.fat."""
    if os.path.exists(path):
        os.unlink(path)
    args = ["mkfs.fat", "-C", "-F", "12", "-f", "2", "-R", "1", "-a", "-S", str(geo.sector_size), "-s", str(geo.spc),
            "-r", str(geo.root_entries), "--invariant"]
    if label is not None:
        args += ["-n", label]
    if serial is not None:
        args += ["-i", f"{serial:08X}"]
    run_tool(args + [path, str(geo.raw_size // 1024)])
    check_layout(path, geo)


def check_layout(path: str, geo: Geometry) -> None:
    """Fails unless the boot sector describes exactly the fixed layout of the geometry."""
    with open(path, "rb") as f:
        boot = f.read(64)
    bps, spc, reserved, fats, root, total, _media, fatsz = struct.unpack_from("<HBHBHHBH", boot, 11)
    want = (geo.sector_size, geo.spc, 1, 2, geo.root_entries, geo.total_sectors, geo.fat_sectors)
    got = (bps, spc, reserved, fats, root, total, fatsz)
    if want != got or os.path.getsize(path) != geo.raw_size:
        raise AssertionError(f"mkfs.fat made {got}, wanted {want} for {geo.key}")


def mtools(cmd: str, image: str, *args: str) -> str:
    return run_tool([cmd, "-i", image, *args])


def put_file(image: str, dos_path: str, content: bytes, stamp: str = "1995-03-05 14:07:08",
             workdir: str | None = None) -> None:
    """Copies content into the image under dos_path, with the given modification time (UTC)."""
    src = os.path.join(workdir or os.path.dirname(os.path.abspath(image)), ".qx_src")
    with open(src, "wb") as f:
        f.write(content)
    subprocess.run(["touch", "-d", stamp + " UTC", src], check=True)
    mtools("mcopy", image, "-m", "-o", src, "::" + dos_path)
    os.unlink(src)


def make_dir(image: str, dos_path: str) -> None:
    mtools("mmd", image, "::" + dos_path)


def delete(image: str, dos_path: str) -> None:
    mtools("mdel", image, "::" + dos_path)


def delete_tree(image: str, dos_path: str) -> None:
    mtools("mdeltree", image, "::" + dos_path)


def set_attr(image: str, dos_path: str, *flags: str) -> None:
    mtools("mattrib", image, *flags, "::" + dos_path)


# ---------------------------------------------------------------------------------------------
# Wrappers and pokes on image bytes.

def headered(raw: bytes, media: int, absent: set[int] | frozenset = frozenset(), stride: int | None = None,
             flags: list[int] | None = None) -> bytes:
    """A 162-byte header naming the media, followed by the stored tracks only."""
    geo = BY_MEDIA[media]
    stride = stride or geo.track_bytes
    if flags is None:
        flags = [0 if t in absent else 1 for t in range(161)]
    out = bytearray([media]) + bytes(flags)
    for t in range(len(raw) // stride):
        if flags[t] == 1:
            out += raw[t * stride:(t + 1) * stride]
    return bytes(out)


def padded640(raw640: bytes, header_media: int = 4) -> bytes:
    """The 640 KB file system in tracks of nine slots, each ninth slot filled with 0xE5."""
    assert len(raw640) == RAW_SIZES[4]
    slots = bytearray()
    for t in range(160):
        slots += raw640[t * 4096:(t + 1) * 4096] + b"\xE5" * 512
    return bytes([header_media]) + bytes([1] * 161) + bytes(slots)


def leading_header(raw: bytes, fill: int = 0xA5) -> bytes:
    return bytes([fill]) * 4096 + raw


def fat12_get(fat: bytes, n: int) -> int:
    word = fat[3 * n // 2] | (fat[3 * n // 2 + 1] << 8)
    return (word >> 4) if n & 1 else (word & 0xFFF)


def fat12_set(img: bytearray, geo: Geometry, n: int, value: int, copies: int = 2) -> None:
    """Writes FAT entry n in both FAT copies of a raw image."""
    for c in range(copies):
        base = geo.sector_size * (1 + c * geo.fat_sectors)
        off = base + 3 * n // 2
        word = img[off] | (img[off + 1] << 8)
        if n & 1:
            word = (word & 0x000F) | (value << 4)
        else:
            word = (word & 0xF000) | value
        img[off] = word & 0xFF
        img[off + 1] = word >> 8


def cluster_offset(geo: Geometry, n: int) -> int:
    """Byte offset of cluster n in a raw image."""
    return (1 + 2 * geo.fat_sectors + geo.root_sectors + (n - 2) * geo.spc) * geo.sector_size


def root_offset(geo: Geometry) -> int:
    return (1 + 2 * geo.fat_sectors) * geo.sector_size


def find_entry(img: bytes, geo: Geometry, name11: bytes, dir_cluster: int | None = None) -> int:
    """Offset of the 32-byte entry with the given 11-byte name in the root or in one cluster."""
    if dir_cluster is None:
        start, length = root_offset(geo), geo.root_sectors * geo.sector_size
    else:
        start, length = cluster_offset(geo, dir_cluster), geo.cluster_size
    for off in range(start, start + length, 32):
        if img[off:off + 11] == name11 and img[off + 11] != 0x0F:
            return off
    raise KeyError(name11)


def entry_cluster(img: bytes, off: int) -> int:
    return struct.unpack_from("<H", img, off + 26)[0]


def set_entry_cluster(img: bytearray, off: int, cluster: int) -> None:
    struct.pack_into("<H", img, off + 26, cluster)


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
    geo: Geometry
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
        header = read(162)
        if header is None:
            out.append(msg_rejected(image_path))
            return None
        media, flags = header[0], list(header[1:162])
    if any(f > 1 for f in flags) or media == 0 or media > 7:
        out.append(msg_rejected(image_path))
        return None
    geo = BY_MEDIA[media]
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
    last = (geo.tracks * spt - 1 - 2 * fat_sectors - geo.root_sectors + 2) // geo.spc - (1 // geo.spc)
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
    sector = ((n - 2) * g.spc + 1 + 2 * v.fat_sectors + g.root_sectors) & 0xFFFF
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
    for off in range(0, len(buf) & 0xFFFF, 32):
        e = buf[off:off + 32]
        if len(e) < 32 or e[0] == 0:
            return
        yield e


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
    k = struct.unpack_from("<H", e, 26)[0]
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

    def read_subdirectory(self, e: bytes, above: set[int]) -> bytes:
        v = self.v
        first = struct.unpack_from("<H", e, 26)[0]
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
        buf = b""
        for k in chain:
            at = seek_cluster(v, k)
            piece = v.data[at:at + v.geo.cluster_size]
            if len(piece) != v.geo.cluster_size:
                self.out.append(MSG_READ_ERROR)
                raise Stop(6)
            buf += piece
        return buf

    def walk(self, buf: bytes, path: bytes, above: set[int]) -> None:
        v = self.v
        self.list_directory(buf, path)
        for e in scan(buf):
            first = struct.unpack_from("<H", e, 26)[0]
            if e[0] == 0xE5 and not (self.opts.undelete == 2 and v.complete and first <= v.last
                                     and v.fat[first] == 0):
                continue
            if e[0] == 0x2E or e[11] & 0x08 or not e[11] & 0x10:
                continue
            sub = self.read_subdirectory(e, above)
            self.walk(sub, path + full_name(e) + b"\\", above | {first})


def expected_listing(data: bytes, image_path: bytes | str, options: str | ListingOptions = "") -> tuple[bytes, int]:
    """Everything a listing run prints for one image, with CR LF line ends, and its exit status."""
    if isinstance(image_path, str):
        image_path = image_path.encode(SJIS)
    opts = options if isinstance(options, ListingOptions) else ListingOptions.parse(options)
    out: list[bytes] = []
    v = load(data, out, image_path)
    if v is None:
        return crlf(b"".join(out)), 2
    out.append(track_map(BY_MEDIA[v.media % 8].map_name, v.geo.tracks, v.flags))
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
# Facts from the independent readers.

@dataclass
class ToolEntry:
    path: str       # DOS path from the root, such as SUB/INNER/FILE.TXT
    size: int | None
    is_dir: bool


def mdir_entries(image: str) -> list[tuple[str, str, str, int | None, str]]:
    """(directory, name, extension, size or None for <DIR>, date yyyy-mm-dd hh:mm) from mdir -/ -a."""
    text = mtools("mdir", image, "-/", "-a", "::")
    found, current = [], None
    for line in text.splitlines():
        m = re.match(r"Directory for ::(/.*)$", line)
        if m:
            current = m.group(1)
            continue
        m = re.match(r"^(.{8}) (.{3}) +(<DIR>|[\d ]+?) +(\d{4}-\d\d-\d\d) +(\d+:\d\d)", line)
        if m and current is not None:
            size = None if m.group(3) == "<DIR>" else int(m.group(3).replace(" ", ""))
            found.append((current, m.group(1).rstrip(), m.group(2).rstrip(), size,
                          f"{m.group(4)} {int(m.group(5).split(':')[0]):02d}:{m.group(5).split(':')[1]}"))
    return found


def mattrib_letters(image: str) -> dict[str, str]:
    """Attribute letters (A, S, H, R) per path from mattrib -/."""
    text = mtools("mattrib", image, "-/", "::")
    out = {}
    for line in text.splitlines():
        m = re.match(r"^(.{10}) *::(/.*)$", line)
        if m:
            out[m.group(2).upper()] = "".join(sorted(set(m.group(1)) - {" "}))
    return out


def fls_times(image: str, offset: int = 0) -> dict[str, str]:
    """Modification stamps (yyyy-mm-dd hh:mm:ss) per path from sleuthkit's fls, for allocated entries."""
    args = ["fls", "-r", "-p", "-l", "-f", "fat12"]
    if offset:
        args += ["-o", str(offset // 512)]
    text = run_tool(args + [image])
    out = {}
    for line in text.splitlines():
        parts = line.split("\t")
        if len(parts) < 3 or "*" in parts[0] or "(Volume Label Entry)" in parts[1]:
            continue
        if parts[0].startswith("v/v") or parts[0].startswith("V/V"):
            continue
        out[parts[1]] = parts[2].split(" (")[0]
    return out


def fsck_free_bytes(image: str, geo: Geometry) -> int:
    """Free space from fsck.fat -n -v: (data clusters - used) x cluster size."""
    done = subprocess.run(["fsck.fat", "-n", "-v", image], capture_output=True, env=tool_env(), timeout=60)
    m = re.search(rb"(\d+)/(\d+) clusters", done.stdout)
    if not m:
        raise AssertionError(done.stdout.decode(errors="replace"))
    used, total = int(m.group(1)), int(m.group(2))
    assert total == geo.data_clusters, (total, geo.data_clusters)
    return (total - used) * geo.cluster_size
