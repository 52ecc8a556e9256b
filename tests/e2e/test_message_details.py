"""Messages about a file name it and give the host's reason: in the English texts after the
message, "Invalid drive specification (1): disks/x.img: No such file or directory", and in
every locale as one line "qxmcp: PATH: REASON" on standard error. The Japanese texts on
standard output stay exactly as they were.
"""

import os
import shutil
import subprocess
import unittest

import fault_support as fs
import imagebuild as ib
import qxrun
from qxrun import Case, message, run_full

MEDIA = 5
ENGLISH = {'LC_ALL': 'en_US.UTF-8'}
UNSHARE = shutil.which('unshare')


class Details(Case):
    def setUp(self):
        super().setUp()
        missing = ib.missing_tools()
        if missing:
            self.fail('missing tools: %s' % ', '.join(missing))
        ib.build_raw(self.path('DISK.IMG'), MEDIA, entries=[
            ib.File('A.TXT', b'abc'), ib.Dir('SUB'), ib.File('SUB/B.TXT', b'b')])
        os.mkdir(self.path('disks'))
        os.mkdir(self.path('disks', 'folder.img'))
        self.put('plain', b'a file, no directory')

    def both(self, args):
        """(stdout, status, stderr) in the C locale and in English."""
        return (run_full(args, cwd=self.dir), run_full(args, cwd=self.dir, env=ENGLISH))

    def test_the_file_and_the_reason(self):
        cases = [
            # (arguments, number, path shown, reason)
            (['disks/x.img'], 1, 'disks/x.img', 'No such file or directory'),
            (['disks/folder.img'], 1, 'disks/folder.img', 'Is a directory'),
            (['plain/x.img'], 1, 'plain/x.img', 'Not a directory'),
            (['DISK', 'plain/out/'], 3, 'plain/out', 'Not a directory'),
            # Where the host is not asked, the program's own reason.
            (['d/' * 64 + 'x.img'], 1, 'd/' * 64 + 'x.img', 'Longer than 127 characters'),
            (['DISK', 'B:out/'], 3, 'B:out/', 'No such drive'),
        ]
        english = {1: 'Invalid drive specification (1)', 3: 'Invalid directory (3)'}
        for args, number, path, reason in cases:
            with self.subTest(args=args):
                (out, status, err), (en_out, en_status, en_err) = self.both(args)
                detail = ('qxmcp: %s: %s\n' % (path, reason)).encode()
                # Japanese: the message exactly as before; the detail on standard error.
                self.assertEqual((status, err), (number, detail))
                self.assertTrue(out.endswith(message(number)), out)
                self.assertEqual((en_status, en_err), (number, detail))
                self.assertTrue(en_out.endswith(('\r\n%s: %s: %s\r\n' % (english[number], path, reason)).encode()),
                                en_out)

    def test_host_faults_give_their_reasons(self):
        if fs.why_not_usable():
            self.skipTest(fs.why_not_usable())
        out_file = os.path.join(self.dir, 'out', 'A.TXT')
        cases = [
            # (arguments, fault, number, path shown, reason)
            # The search has a look at the file first; its open for reading is refused.
            (['DISK'], dict(call='open', name='DISK.IMG', errno=13, skip=1, count=0), 1, 'DISK.IMG',
             'Permission denied'),
            (['DISK', 'out/', '/s'], dict(call='read', name='DISK.IMG', errno=5, skip=4, count=0), 6,
             'DISK.IMG', 'Input/output error'),
            (['DISK', 'out/', '/s'], dict(call='create', name='A.TXT', errno=13, count=0), 7, out_file,
             'Permission denied'),
            (['DISK', 'out/', '/s'], dict(call='write', name='A.TXT', errno=28), 8, out_file,
             'No space left on device'),
        ]
        def run(args, env):
            shutil.rmtree(self.path('out'), ignore_errors=True)
            return run_full(args, cwd=self.dir, env=env)
        for args, fault, number, path, reason in cases:
            with self.subTest(fault=fault):
                env = fs.fault_env(self.path('faults.log'), fault)
                out, status, err = run(args, env)
                self.assertIn(('qxmcp: %s: %s\n' % (path, reason)).encode(), err, (out[-200:], err))
                self.assertIn(message(number), out)
                en_out, _, _ = run(args, dict(env, **ENGLISH))
                self.assertIn(('(%d): %s: %s\r\n' % (number, path, reason)).encode(), en_out)

    def test_a_message_without_a_file_has_no_detail(self):
        self.put('JUNK.IMG', b'no image at all')
        out, status, err = run_full(['JUNK', '/q'], cwd=self.dir, env=ENGLISH)
        self.assertEqual((status, err), (2, b''))

    @unittest.skipIf(UNSHARE is None or os.geteuid() != 0, 'a read-only mount needs root and unshare')
    def test_a_read_only_destination_says_why(self):
        point = self.path('ro')
        os.mkdir(point)
        script = 'mount -t tmpfs -o ro tmpfs "$0" || exit 99; exec "$@"'
        for env, texts in ((None, None), (ENGLISH, ('Write error (7)', 'Invalid directory (3)'))):
            with self.subTest(env=env):
                out, status, err = run_full(['-m', 'sh', '-c', script, point, qxrun.BINARY, 'DISK', 'ro/', '/s'],
                                            cwd=self.dir, env=env, binary=UNSHARE)
                self.assertEqual(status, 3, out)
                reason = 'Read-only file system'
                self.assertEqual(err.decode().splitlines(), ['qxmcp: %s/A.TXT: %s' % (point, reason),
                                                             'qxmcp: %s/SUB: %s' % (point, reason)])
                if texts is None:
                    self.assertIn(b'A       .TXT ' + message(7), out)
                    self.assertTrue(out.endswith(message(3)), out)
                else:
                    self.assertIn(('A       .TXT %s: %s/A.TXT: %s\r\n' % (texts[0], point, reason)).encode(), out)
                    self.assertTrue(out.endswith(('%s: %s/SUB: %s\r\n' % (texts[1], point, reason)).encode()), out)


if __name__ == '__main__':
    unittest.main()
