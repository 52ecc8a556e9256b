"""Writes the fuzzing seed corpus into a directory: harness inputs (see qxfuzz.cpp) built from
the end-to-end tests' images.

Each input is the 32-byte prefix (road, form, word, keys) and an image file.  The images are
headered ones with every track the file system does not use left out, so that they stay a few
kilobytes and the fuzzer runs fast; the form byte has the harness turn some of them into the
raw image and the raw image behind the leading header.  The images come from mkfs.fat and mtools through the tests' builders,
the same bytes on every run.

    python3 fuzz/make_corpus.py DIRECTORY
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'e2e'))

import formbuild as fb  # noqa: E402
import hfebuild as hb  # noqa: E402
import packedbuild as pb  # noqa: E402
import pc98build as p98  # noqa: E402
import imagebuild as ib  # noqa: E402
import listing_fixtures as lf  # noqa: E402

# The harness's roads, by number: 0 root, 1 /s, 2 /ds /s /v, 3 /d /k, 4 extraction,
# 5 /ds /o, 6 /is /m, 7 e ... /d /r, 8 e ..., 9 x ... /t /e, 10 listing with an option word,
# 11 extraction with one, 12 extraction with a file specification, 13 the catalogue, 14 its
# DAT with the bad ranges as zeros; 15 to 29 the same roads in C.UTF-8.
ROADS = range(15)
UTF8 = 15
WORDS = {10: b'ds/v/k', 11: b'ds/t/z/w', 12: b'*.TXT',
         UTF8 + 10: b'ds/v/k', UTF8 + 11: b'ds/t/z/w', UTF8 + 12: '日本語.*'.encode()}
KEYS = b'yNrUe\x19a\x01Ab\x0e\x12\x05\tYn'


def prefix(road, form=0, keys=KEYS):
    """The harness's 32 bytes before the image: road, form (0 as stored, 1 raw, 2 raw behind
    the leading header, 3 NFD revision 0), word, keys."""
    return (bytes([road, form]) + WORDS.get(road, b'').ljust(14, b'\0')[:14]
            + keys.ljust(16, b'\0')[:16])


def used_tracks(raw, media):
    """The tracks holding the boot area, the FATs, the root, every cluster in use and every
    other byte that is not zero (the data of deleted files)."""
    g = ib.GEOMETRIES[media]
    used = set(range((g.data_offset - 1) // g.track_bytes + 1))
    for cluster in range(2, g.last_cluster + 1):
        if ib.fat_get(raw, media, cluster) != 0:
            used.add(g.cluster_offset(cluster) // g.track_bytes)
    for track in range(g.tracks):
        if any(raw[track * g.track_bytes:(track + 1) * g.track_bytes]):
            used.add(track)
    return used


def small_headered_layout(raw):
    """A headered 1.44 MB image of a file system of another layout: the tracks up to the last
    one that is not all zero bytes (the fixed layout's boot area is read first)."""
    g = ib.GEOMETRIES[3]
    last = max([t for t in range(g.tracks) if any(raw[t * g.track_bytes:(t + 1) * g.track_bytes])]
               + [(g.data_offset - 1) // g.track_bytes])
    return ib.headered(raw, 3, absent=range(last + 1, g.tracks))


def small_headered(raw, media):
    g = ib.GEOMETRIES[media]
    used = used_tracks(raw, media)
    return ib.headered(raw, media, absent=[t for t in range(g.tracks) if t not in used])


def d88(raw, media, media_byte):
    """A D88 disk of the raw image: the 0x2B0-byte disk header with its track table, then a
    16-byte record header before every sector; only the used tracks are stored."""
    g = ib.GEOMETRIES[media]
    size_code = {128: 0, 256: 1, 512: 2, 1024: 3}[g.sector_size]
    header = bytearray(0x2B0)
    header[0:4] = b'SEED'
    header[0x1B] = media_byte
    body = bytearray()
    for track in sorted(used_tracks(raw, media)):
        header[0x20 + 4 * track:0x24 + 4 * track] = (0x2B0 + len(body)).to_bytes(4, 'little')
        for r in range(1, g.sectors_per_track + 1):
            at = (track * g.sectors_per_track + r - 1) * g.sector_size
            body += bytes([track // 2, track % 2, r, size_code])
            body += g.sectors_per_track.to_bytes(2, 'little') + bytes(8)
            body += g.sector_size.to_bytes(2, 'little') + raw[at:at + g.sector_size]
    header[0x1C:0x20] = (0x2B0 + len(body)).to_bytes(4, 'little')
    return bytes(header + body)


def used_only(raw, media):
    """An edit for formbuild that stores only the used tracks."""
    used = used_tracks(raw, media)
    return lambda t, sectors: sectors if t in used else None


def record_forms(raw, media, name):
    """(name, image) of the disk in the other record-based and compressed forms, small."""
    g = ib.GEOMETRIES[media]
    yield name + '-nfd1', fb.nfd1(raw, media, edit=used_only(raw, media), specials={0: [(16, 1)]})
    yield name + '-imd', fb.imd(raw, media, edit=used_only(raw, media))
    if media in fb.DIM_MEDIA:
        unused = [t for t in range(g.tracks) if t not in used_tracks(raw, media)]
        yield name + '-dim', fb.dim(raw, media, absent=unused)
    for otype in ('tele', 'copyqm'):
        yield name + '-' + otype, fb.dsktrans(raw, media, otype)
    # TeleDisk's advanced compression, and a file of the tests' own writer whose sectors take
    # the fragments method and that carries a comment block.
    yield name + '-tele-advanced', pb.tele_advanced(fb.dsktrans(raw, media, 'tele'))
    yield name + '-tele-own', pb.tele_of_raw(raw, g.tracks // 2, 2, g.sectors_per_track, g.sector_size, method=2,
                                             comment=b'seed\0', stored=used_tracks(raw, media))
    # An HFE file of the first cylinder alone (every cylinder holds two whole turns of cells),
    # with revision 3's opcodes, and an FDD file of the used tracks.
    yield name + '-hfe', hb.hfe(fb.tracks_of(raw, media)[:2], hb.DRIVES[media], g.heads, revision=3)
    yield name + '-fdd', p98.fdd(raw, media, edit=used_only(raw, media))


def other_layout(path):
    """A 1.44 MB file system that mkfs.fat lays out otherwise than the fixed layout (two
    sectors per cluster, one FAT, two reserved sectors, a smaller root), so that the boot
    sector's parameter block sets the layout."""
    if os.path.exists(path):
        os.remove(path)
    ib._tool(['mkfs.fat', '-C', '-a', '-F', '12', '-S', '512', '-s', '2', '-f', '1', '-r', '64',
              '-R', '2', '-g', '2/18', '--invariant', '-i', '1A2B3C4D', '-n', 'LAYOUT', path, '1440'])
    ib.add_dir(path, 'D')
    ib.add_file(path, 'D/F.TXT', b'f' * 1500)
    ib.add_file(path, 'G.TXT', b'g')
    return open(path, 'rb').read()


def parameter_block_disk(path, media, tracks, heads, sectors, stored):
    """A disk of a size that only its parameter block describes (media 8 to 13), made by
    mformat with two small files, as the harness's header naming it with its first `stored`
    tracks; the harness turns it into the raw image."""
    if os.path.exists(path):
        os.remove(path)
    ib._tool(['mformat', '-C', '-t', str(tracks), '-h', str(heads), '-s', str(sectors), '-N', '1A2B3C4D',
              '-v', 'BPB', '-i', path, '::'])
    ib.add_file(path, 'A.TXT', b'a' * 1200)
    ib.add_file(path, 'B.TXT', b'b')
    ib.delete(path, 'B.TXT')
    raw = open(path, 'rb').read()
    track_bytes = sectors * 512
    flags = [1] * stored + [0] * (ib.TRACK_FLAGS - stored)
    return bytes([media]) + bytes(flags) + raw[:stored * track_bytes]


# Names for the files of a root, as their 8 and 3 bytes: Shift-JIS with a trail byte 0x5C, a
# pair with no UTF-8 form before a lone lead byte, half-width katakana, bytes that are no
# character.
SJIS_NAMES = [b'\x93\xfa\x96\x7b\x8c\xea  TXT', b'\x95\x5c\x83\x5c    \x95\x5c ',
              b'\x85\x40\x81     BIN', b'\xb1\xb2\xb3     \xb4  ', b'\xa0\x80\xfd     TXT']


# Names that one file system name stands for: ≒ as 81 E0 and as 87 90, α, ａA.
EQUIVALENT_NAMES = [b'\x81\xe0      TXT', b'\x87\x90      TXT', b'\x83\xbf      TXT', b'\x82\x81A     TXT']


def with_sjis_names(raw, media):
    """The image with its root's files renamed, in order, to SJIS_NAMES."""
    return with_names(raw, media, SJIS_NAMES)


def with_names(raw, media, new_names):
    """The image with its root's files renamed, in order, to new_names (8 and 3 bytes)."""
    g = ib.GEOMETRIES[media]
    raw = bytearray(raw)
    names = iter(new_names)
    for index in range(g.root_entries):
        at = g.root_offset + 32 * index
        if raw[at] in (0x00, 0xE5) or raw[at + 11] & 0x18:
            continue
        name = next(names, None)
        if name is None:
            break
        assert len(name) == 11
        raw[at:at + 11] = name
    return bytes(raw)


def images(scratch):
    """(name, image bytes, roads, forms) of every seed image, and the keys where they are
    not KEYS."""
    path = os.path.join(scratch, 'raw.img')
    rich = lf.standard_image(path, 6, dos_entries=False)
    small = ib.build_raw(path, 6, label='SEED', entries=[
        ib.File('README.TXT', b'hello\r\n'), ib.Dir('SUB'), ib.File('SUB/A.TXT', b'a' * 1500),
        ib.File('SUB/B.TXT', b'b'), ib.File('OLD.TXT', b'old'), ib.Deleted('OLD.TXT'),
        ib.Dir('GONE'), ib.Deleted('GONE', directory=True)])
    twins = ib.build_raw(path, 7, entries=[
        ib.File('A.TXT', b'root'), ib.Dir('S'), ib.File('S/A.TXT', b'sub', (1996, 1, 2, 3, 4, 6)),
        ib.Dir('S/T'), ib.File('S/T/A.TXT', b'root'), ib.File('S/T/B.TXT', b'b')])
    yield 'rich-2d320', small_headered(rich, 6), ROADS, (0,)
    yield 'twins-2d360', small_headered(twins, 7), (7, 8, 9), (0,)
    yield 'small-2d320', small_headered(small, 6), ROADS, (0,)
    yield 'small-2d320', small_headered(small, 6), (1, 5), (1, 2)
    # The same with out/ holding files of the image's names first (the form byte over 4 less 1
    # gives two bits per name: plain, read-only, hard link, symbolic link).
    yield 'existing-2d320', small_headered(small, 6), (4, 5, 6, 7, 9), (4 * (1 + 0b011011), 4 * (1 + 0b010010))
    named = ib.build_raw(path, 6, label='SJIS', entries=[
        ib.File('A.TXT', b'a' * 700), ib.File('B.TXT', b'b'), ib.File('C.BIN', b'c' * 1100),
        ib.File('D.TXT', b'd'), ib.File('E.TXT', b'e'), ib.Dir('SUB'), ib.File('SUB/F.TXT', b'f')])
    yield 'sjis-2d320', small_headered(with_sjis_names(named, 6), 6), [UTF8 + r for r in ROADS] + [0, 4], (0,)
    yield 'rich-2d320', small_headered(rich, 6), (UTF8, UTF8 + 2, UTF8 + 4), (0,)
    # Names that the file system takes for one another in C.UTF-8: both codes of ≒, α and a
    # full-width ａ (folded where the scratch file system folds letters beyond ASCII). out/
    # holds a file at each first (the form byte over 4 not 0); keys that never replace.
    equivalent = ib.build_raw(path, 6, label='SAME', entries=[
        ib.File('A.TXT', b'a' * 700), ib.File('B.TXT', b'b' * 300), ib.File('C.TXT', b'c'), ib.File('D.TXT', b'd')])
    yield 'equivalent-2d320', small_headered(with_names(equivalent, 6, EQUIVALENT_NAMES), 6), \
        [UTF8 + r for r in (4, 5, 7, 8, 9)], (4,), b'nNnnrRnnEnnnnnnn'
    for media in (1, 2, 3, 5, 7):
        raw = ib.build_raw(path, media, label='M%d' % media, entries=[
            ib.File('A.TXT', b'x' * 3000), ib.Dir('D'), ib.File('D/B.BIN', bytes(range(256))),
            ib.File('C.TXT', b'c'), ib.Deleted('C.TXT')])
        yield 'geometry-%d' % media, small_headered(raw, media), (2, 5), (0, 1, 2)
    yield 'd88-2hd8', d88(ib.build_raw(path, 1, label='D88', entries=[
        ib.File('A.TXT', b'a' * 2500), ib.Dir('D'), ib.File('D/B.TXT', b'b'),
        ib.File('C.TXT', b'c'), ib.Deleted('C.TXT')]), 1, 0x20), (1, 2, 5), (0,)
    yield 'd88-2d320', d88(small, 6, 0x00), (0, 4), (0,)
    yield 'd88-2dd720', d88(ib.build_raw(path, 5, entries=[ib.File('E.TXT', b'e' * 700)]), 5, 0x10), (1,), (0,)
    yield 'nfd0-2d320', small_headered(small, 6), (1, 4), (3,)
    for media in (1, 3, 6):
        raw = ib.build_raw(path, media, label='F%d' % media, entries=[
            ib.File('A.TXT', b'a' * 1500), ib.Dir('D'), ib.File('D/B.TXT', bytes(range(256)) * 3),
            ib.File('C.TXT', b'c'), ib.Deleted('C.TXT')])
        for name, image in record_forms(raw, media, 'form-%d' % media):
            yield name, image, (1, 5), (0,)
    yield 'layout-2hd144', small_headered_layout(other_layout(path)), (1, 5), (0, 1)
    raw640 = ib.build_raw(path, 4, entries=[ib.File('P.TXT', b'p' * 2000), ib.Dir('Q')])
    used = used_tracks(raw640, 4)
    yield 'bpb-1d160', parameter_block_disk(path, 8, 40, 1, 8, 2), (1, 2, 5), (1, 2)
    yield 'bpb-dmf172', parameter_block_disk(path, 11, 82, 2, 21, 2), (1, 5), (1,)
    yield 'bpb-2ed288', parameter_block_disk(path, 13, 80, 2, 36, 2), (1, 3), (2,)
    yield 'padded-640', ib.padded_640(raw640, absent=[t for t in range(160) if t not in used]), (1, 4), (0,)


def main(directory):
    os.makedirs(directory, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix='qxfuzz-corpus-') as scratch:
        for name, image, roads, forms, *keys in images(scratch):
            for road in roads:
                for form in forms:
                    seed = '%s-road%d-form%d' % (name, road, form)
                    with open(os.path.join(directory, seed), 'wb') as f:
                        f.write(prefix(road, form, *keys) + image)


if __name__ == '__main__':
    if len(sys.argv) != 2:
        sys.exit('usage: make_corpus.py DIRECTORY')
    main(sys.argv[1])
