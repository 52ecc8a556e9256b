"""The README's common tasks run as written: every shell block of its section "Common tasks
from a Linux shell", line by line in one shell, on a fixture that holds what they name (disk.img
with text files, a subdirectory, a deleted MONE.DOC and a long name; disks/ with two images),
with the program on PATH, in a UTF-8 locale and with no terminal. Each block ends with status
0, and what the lines promise is there afterwards."""

import os
import re
import subprocess
import unittest

import imagebuild as ib
import qxrun
from qxrun import Case
from qxrun import utf8_locale

README = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'README.md')
MEDIA = 5


def task_blocks():
    with open(README, encoding='utf-8') as f:
        text = f.read()
    section = text.split('\n## Common tasks from a Linux shell\n', 1)[1].split('\n## ', 1)[0]
    return re.findall(r'```sh\n(.*?)```', section, re.S)


@unittest.skipIf(ib.missing_tools(), 'mtools and mkfs.fat are needed')
class CommonTasks(Case):
    def setUp(self):
        super().setUp()
        ib.build_raw(self.path('disk.img'), MEDIA, entries=[
            ib.File('README.TXT', b'read me\r\n'), ib.File('MEMO.TXT', b'memo'), ib.Dir('SUB'),
            ib.File('SUB/NOTE.TXT', b'note')])
        # Added after the build, which clears the reserved bytes that long-name slots use.
        ib.add_file(self.path('disk.img'), 'Long file name.txt', b'long', vfat=True)
        ib.add_file(self.path('disk.img'), 'MONE.DOC', b'one' * 100)
        ib.delete(self.path('disk.img'), 'MONE.DOC')
        os.mkdir(self.path('disks'))
        ib.build_raw(self.path('disks', 'a.img'), MEDIA, entries=[ib.File('A.TXT', b'a')])
        ib.build_raw(self.path('disks', 'b.img'), MEDIA, entries=[ib.File('B.TXT', b'b')])
        os.mkdir(self.path('bin'))
        os.symlink(qxrun.BINARY, self.path('bin', 'qxmcp'))

    def test_every_block_runs_as_written(self):
        blocks = task_blocks()
        self.assertGreaterEqual(len(blocks), 4)
        env = dict(os.environ, PATH=self.path('bin') + ':' + os.environ.get('PATH', '/usr/bin:/bin'),
                   LC_ALL=utf8_locale() or 'C', TZ='UTC', **qxrun._SANITIZER_ENV)
        env.pop('QXMCP', None)
        for block in blocks:
            with self.subTest(block=block.splitlines()[0]):
                done = subprocess.run(['sh', '-e', '-c', block], cwd=self.dir, env=env, stdin=subprocess.DEVNULL,
                                      capture_output=True, timeout=120)
                self.assertEqual(done.returncode, 0, (block, done.stdout[-400:], done.stderr[-400:]))
        # What the lines promise.
        wanted = ['out/README.TXT', 'out/SUB/NOTE.TXT', 'txt/README.TXT', 'txt/NOTE.TXT', 'whole/SUB/NOTE.TXT',
                  'long/Long file name.txt', 'rec/$ONE.DOC', 'rec2/_ONE.DOC', 'all/A.TXT', 'all/B.TXT']
        self.assertEqual([w for w in wanted if not os.path.isfile(self.path(w))], [])
        with open(self.path('catalog.jsonl'), 'rb') as f:
            records = f.read()
        for name in (b'"path":"A.TXT"', b'"path":"B.TXT"', b'"type":"image","image":"disks/b.img"'):
            self.assertIn(name, records)


if __name__ == '__main__':
    unittest.main()
