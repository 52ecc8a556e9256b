"""The README's catalogue examples run as written: the jq queries over a collection that holds
one disk as a raw image and as a D88 file, a damaged IMD file of it and another disk, and the
parallel run of four processes."""

import json
import os
import re
import subprocess
import unittest

import catalog_support as cs
import d88build as d88
import formbuild as fb
import imagebuild as ib
from qxrun import Case

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'README.md')
MEDIA = 5


def catalogue_examples():
    """The shell blocks of the README's catalogue section, as lists of commands."""
    with open(README, encoding='utf-8') as f:
        text = f.read()
    section = text.split('### Catalogue of a collection', 1)[1].split('\n### ', 1)[0]
    blocks = re.findall(r'```sh\n(.*?)```', section, re.S)
    return [[line for line in block.splitlines() if line and not line.startswith('#')] for block in blocks]


class ReadmeExamples(Case):
    def setUp(self):
        super().setUp()
        if ib.missing_tools() or not os.path.exists('/usr/bin/jq'):
            self.skipTest('mtools, mkfs.fat or jq missing')
        raw = ib.build_raw(self.path('prime.img'), MEDIA, entries=[
            ib.Dir('BASIC'), ib.File('BASIC/PRIME.BAS', b'10 PRINT 2\r\n' * 4000), ib.File('README.DOC', b'x')])
        other = ib.build_raw(self.path('other.img'), MEDIA, entries=[ib.File('GAME.EXE', b'MZ' * 100)])
        prime = ib.first_cluster_of(raw, MEDIA, 'BASIC/PRIME.BAS')
        track, _ = d88.cluster_location(MEDIA, prime + 5)
        self.put('disks/a/prime.img', raw)
        self.put('disks/b/prime.d88', d88.from_raw(raw, MEDIA))
        self.put('disks/b/damaged.imd', fb.imd(raw, MEDIA, edit=lambda t, s: None if t == track else s))
        self.put('disks/c/other.img', other)
        self.copy_binary(self.path('bin'))
        self.env = {'PATH': self.path('bin') + ':' + os.environ.get('PATH', '/usr/bin:/bin'),
                    'LC_ALL': 'C', 'TZ': 'UTC'}

    def sh(self, command):
        done = subprocess.run(['sh', '-c', command], cwd=self.dir, env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
        self.assertIn(done.returncode, (0, 2, 123), done.stderr)  # 123: xargs, for a 2
        return done.stdout.decode()

    def test_the_jq_examples_as_written(self):
        queries, parallel = catalogue_examples()
        make, find, damaged, same = queries
        self.sh(make)
        self.assertEqual(self.sh(find).split(), ['disks/a/prime.img', 'disks/b/damaged.imd', 'disks/b/prime.d88'])
        lines = self.sh(damaged).splitlines()
        self.assertEqual(len(lines), 1)
        self.assertTrue(lines[0].startswith('disks/b/damaged.imd BASIC/PRIME.BAS partial [['), lines)
        self.assertEqual(json.loads(self.sh(same)), [['disks/a/prime.img', 'disks/b/prime.d88']])
        # Four processes, a file each: the same records as one run over the folders.
        self.sh(parallel[0])
        parts = []
        for name in ('a', 'b', 'c'):
            with open(self.path(name + '.jsonl'), encoding='utf-8') as f:
                parts += [json.loads(line) for line in f]
        whole, _, _ = cs.catalog(['disks/a/', 'disks/b/', 'disks/c/'], self.dir)
        self.assertEqual(parts, whole)


if __name__ == '__main__':
    unittest.main()
