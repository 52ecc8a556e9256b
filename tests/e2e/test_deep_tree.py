"""A tree nested deeper than the host's path limit (directory D0000 holding D0001 and so on,
with a file at the bottom) lists with /s and extracts whole: the walk keeps one path buffer,
and the extraction makes and enters each level from the one above, never through a whole
host path; the catalogue names every level of it."""

import hashlib
import os
import unittest

import catalog_support as cs
import imagebuild as ib
from overwrite_support import heading, prologue, written
from qxrun import Case, dos, run

MEDIA = 3
DEPTH = 800          # 800 levels of "D0000/": 4800 bytes, past the 4096 of PATH_MAX
BOTTOM = b'the bottom of the tree\r\n'


def deep_image(path):
    raw = bytearray(ib.build_raw(path, MEDIA, label='DEEP'))
    g = ib.GEOMETRIES[MEDIA]
    offsets = ib.nest_directories(raw, MEDIA, 1, [b'D%04d' % level for level in range(DEPTH)])
    file_cluster = 2 + DEPTH
    raw[offsets[-1] + 64:offsets[-1] + 96] = ib.make_entry(b'BOTTOM', b'TXT', cluster=file_cluster,
                                                           size=len(BOTTOM))
    off = g.cluster_offset(file_cluster)
    raw[off:off + len(BOTTOM)] = BOTTOM
    ib.fat_set(raw, MEDIA, file_cluster, 0xFFF)
    ib.write(path, raw)


def deepest_path():
    return ''.join('D%04d\\' % level for level in range(DEPTH))


class DeepTree(Case):
    def setUp(self):
        super().setUp()
        deep_image(self.path('DEEP.IMG'))

    def test_listing_shows_the_deepest_heading(self):
        out, status = self.run_qx(['DEEP.IMG', '/s'])
        self.assertEqual(status, 0)
        self.assertIn(dos('\nディレクトリは \\%s\n\n' % deepest_path()), out)
        self.assertEqual(out.count(dos('ディレクトリは ')), DEPTH + 1)

    def test_catalogue_names_every_level_and_hashes_the_bottom_file(self):
        records, _, status = cs.catalog(['DEEP.IMG'], self.dir)
        self.assertEqual(status, 0)
        bottom = '/'.join('D%04d' % level for level in range(DEPTH)) + '/BOTTOM.TXT'
        found = [r for r in records if r['type'] == 'file' and r['path'] == bottom]
        self.assertEqual(len(found), 1)
        self.assertEqual(found[0]['sha1'], hashlib.sha1(BOTTOM).hexdigest())
        self.assertEqual(bytes.fromhex(found[0]['path_sjis']), bottom.encode())
        self.assertEqual(records[-1]['dirs'], DEPTH)

    def test_extraction_makes_every_level_and_the_bottom_file(self):
        out, status = self.run_qx(['DEEP.IMG', 'out/'])
        self.assertEqual(status, 0, out[-400:])
        self.assertIn(dos('\nディレクトリは \\%s\n\nBOTTOM  .TXT .\n' % deepest_path()), out)
        # Walk down from descriptor to descriptor: the whole path is too long for one call.
        fd = os.open(self.path('out'), os.O_RDONLY | os.O_DIRECTORY)
        try:
            for level in range(DEPTH):
                self.assertEqual(os.listdir(fd), ['D%04d' % level])
                inner = os.open('D%04d' % level, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
                os.close(fd)
                fd = inner
            self.assertEqual(os.listdir(fd), ['BOTTOM.TXT'])
            leaf = os.open('BOTTOM.TXT', os.O_RDONLY, dir_fd=fd)
            with os.fdopen(leaf, 'rb') as f:
                self.assertEqual(f.read(), BOTTOM)
        finally:
            os.close(fd)


class DeepWorkingDirectory(Case):
    """The working directory itself lies deeper than the host's path limit, and with it the
    destination: every image of the run is extracted, the working directory being put back
    between images without a whole host path."""

    LEVELS = 500      # 500 levels of "W0000000/": 4500 bytes, past the 4096 of PATH_MAX

    def descend(self):
        """Makes the levels below the test directory; returns a descriptor of the deepest."""
        fd = os.open(self.dir, os.O_RDONLY | os.O_DIRECTORY)
        for level in range(self.LEVELS):
            name = 'W%07d' % level
            os.mkdir(name, dir_fd=fd)
            inner = os.open(name, os.O_RDONLY | os.O_DIRECTORY, dir_fd=fd)
            os.close(fd)
            fd = inner
        return fd

    # Between images the working directory is put back by its whole path, longer than the
    # host takes in one call: it is opened a name at a time, and the next image is found.
    def test_every_image_of_a_run_is_extracted(self):
        bodies = {'A': b'first image\r\n', 'B': b'second image\r\n'}
        deep = self.descend()
        self.addCleanup(os.close, deep)
        for name, body in bodies.items():
            raw = ib.build_raw(self.path(name), MEDIA, entries=[ib.File(name + '.TXT', body)])
            image = os.open(name + '.IMG', os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=deep)
            with os.fdopen(image, 'wb') as f:
                f.write(raw)
        # The program starts in the deep directory: no whole path can name it.
        here = os.open('.', os.O_RDONLY | os.O_DIRECTORY)
        os.fchdir(deep)
        try:
            out, status = run(['*.IMG', 'out/'])
        finally:
            os.fchdir(here)
            os.close(here)
        expected = b''.join(prologue(name + '.IMG') + heading() + written(name, 'TXT', len(body))
                            for name, body in bodies.items())
        self.assertEqual(out, expected)
        self.assertEqual(status, 0)
        destination = os.open('out', os.O_RDONLY | os.O_DIRECTORY, dir_fd=deep)
        try:
            self.assertEqual(sorted(os.listdir(destination)), ['A.TXT', 'B.TXT'])
            for name, body in bodies.items():
                with os.fdopen(os.open(name + '.TXT', os.O_RDONLY, dir_fd=destination), 'rb') as f:
                    self.assertEqual(f.read(), body)
        finally:
            os.close(destination)


if __name__ == '__main__':
    unittest.main()
