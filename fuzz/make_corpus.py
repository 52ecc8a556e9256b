"""Writes the fuzzing seed corpus into a directory: harness inputs (see qxfuzz.cpp) built from
the end-to-end tests' images.

Each input is the 32-byte prefix (road, option word, keys) and an image file.  Most images are
headered ones with every track the file system does not use left out, so that they stay a few
kilobytes and the fuzzer runs fast; one raw image and one behind the leading header keep those
forms in the corpus.  The images come from mkfs.fat and mtools through the tests' builders,
the same bytes on every run.

    python3 fuzz/make_corpus.py DIRECTORY
"""

import os
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', 'tests', 'e2e'))

import imagebuild as ib  # noqa: E402
import listing_fixtures as lf  # noqa: E402

# The harness's roads, by number: 0 root, 1 /s, 2 /ds /s /v, 3 /d /k, 4 extraction,
# 5 /ds /o, 6 /is /m, 7 e ... /d /r /t, 8 listing with the option word, 9 extraction with it.
ROADS = range(10)
KEYS = b'yNrUe\x19a\x01Ab\x0e\x12\x05\tYn'


def prefix(road, option=b'', keys=KEYS):
    return bytes([road]) + option.ljust(15, b'\0')[:15] + keys.ljust(16, b'\0')[:16]


def used_tracks(raw, media):
    """The tracks holding the boot area, the FATs, the root and every cluster in use."""
    g = ib.GEOMETRIES[media]
    last = g.data_offset - 1
    for cluster in range(2, g.last_cluster + 1):
        if ib.fat_get(raw, media, cluster) != 0:
            last = max(last, g.cluster_offset(cluster) + g.cluster_size - 1)
    return set(range(last // g.track_bytes + 1))


def small_headered(raw, media):
    g = ib.GEOMETRIES[media]
    used = used_tracks(raw, media)
    return ib.headered(raw, media, absent=[t for t in range(g.tracks) if t not in used])


def images(scratch):
    """(name, image bytes, roads) of every seed image."""
    path = os.path.join(scratch, 'raw.img')
    rich = lf.standard_image(path, 6, dos_entries=False)
    small = ib.build_raw(path, 6, label='SEED', entries=[
        ib.File('README.TXT', b'hello\r\n'), ib.Dir('SUB'), ib.File('SUB/A.TXT', b'a' * 1500),
        ib.File('SUB/B.TXT', b'b'), ib.File('OLD.TXT', b'old'), ib.Deleted('OLD.TXT'),
        ib.Dir('GONE'), ib.Deleted('GONE', directory=True)])
    yield 'rich-2d320', small_headered(rich, 6), ROADS
    yield 'small-2d320', small_headered(small, 6), ROADS
    yield 'raw-2d320', small, (1, 5)
    yield 'lead-2d320', ib.leading_header(small), (0, 4)
    for media in (1, 2, 3, 5, 7):
        raw = ib.build_raw(path, media, label='M%d' % media, entries=[
            ib.File('A.TXT', b'x' * 3000), ib.Dir('D'), ib.File('D/B.BIN', bytes(range(256))),
            ib.File('C.TXT', b'c'), ib.Deleted('C.TXT')])
        yield 'geometry-%d' % media, small_headered(raw, media), (2, 5)
    raw640 = ib.build_raw(path, 4, entries=[ib.File('P.TXT', b'p' * 2000), ib.Dir('Q')])
    used = used_tracks(raw640, 4)
    yield 'padded-640', ib.padded_640(raw640, absent=[t for t in range(160) if t not in used]), (1, 4)


def main(directory):
    os.makedirs(directory, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix='qxfuzz-corpus-') as scratch:
        for name, image, roads in images(scratch):
            for road in roads:
                option = b'ds/v/k' if road in (8, 9) else b''
                with open(os.path.join(directory, '%s-road%d' % (name, road)), 'wb') as f:
                    f.write(prefix(road, option) + image)


if __name__ == '__main__':
    if len(sys.argv) != 2:
        sys.exit('usage: make_corpus.py DIRECTORY')
    main(sys.argv[1])
