"""A replacement survives a power loss, fails whole when the file system reports a write error
late, does only what a write to the old file could do, and keeps what the old file carried
beyond the image's own facts.

The power loss is made for real where the machine allows (root, loop devices, ext4 and XFS):
the destination on a loop-mounted file system, a run with /o replacing 150 files, the journal
committed (a new file's fsync forces it, as the journal's own interval would, without writing
the other files' data), then the file system shut down without flushing its log, and mounted
again: every file must hold its old bytes or its new ones. The late errors come from the
tests' interposer; the permission and owner cases run the program as another user."""

import os
import pwd
import shutil
import subprocess
import tempfile
import unittest

import imagebuild as ib
from fault_support import run_with_fault, why_not_usable
from overwrite_support import dos_attrs, dotted, heading, prologue, put_existing, written
from qxrun import BINARY, Case, message, run_full

MEDIA = 3
CRLF = b'\r\n'
OLD_STAMP = (1990, 1, 2, 3, 4, 6)
NAMES = ['F%03d.DAT' % i for i in range(150)]


def body(i):
    return bytes((i * 31 + k * 7 + k // 253) & 0xFF for k in range(600 + i * 23))


def old_body(name):
    return ('the old %s\n' % name).encode() * 40


def outside():
    """The uid and gid of another user than root (nobody), or None."""
    try:
        entry = pwd.getpwnam('nobody')
    except KeyError:
        return None
    return entry.pw_uid, entry.pw_gid


# Inside a private mount namespace (its mounts go with it): makes the file system on a
# sparse file, mounts it through a loop device of its own, puts the old files there, runs the
# program, commits the journal, shuts the file system down without a log flush, mounts it
# again and copies the destination out. 99: the machine cannot do it.
_POWER_LOSS = r'''
fs=$1; options=$2; work=$3; shift 3
cd "$work" || exit 99
truncate -s 320M disk || exit 99
case $fs in
  xfs) mkfs.xfs -q disk >/dev/null 2>&1 || exit 99 ;;
  ext4) mkfs.ext4 -q -F disk >/dev/null 2>&1 || exit 99 ;;
esac
# One loop device for the whole test, the same for both mounts, let go of at the end.
device=$(losetup -f --show disk 2>/dev/null) || exit 99
trap 'umount mnt 2>/dev/null; losetup -d "$device"' EXIT
mkdir mnt && mount -t $fs ${options:+-o $options} "$device" mnt 2>/dev/null || exit 99
cp -a seed mnt/out && sync -f mnt/out || exit 98
(cd mnt && "$@" ../IMG.IMG out/ /o >../console; echo $? >../status)
sleep 1.5
xfs_io -f -c 'pwrite -q 0 1' -c fsync mnt/marker || exit 98
xfs_io -x -c shutdown mnt || exit 98
umount mnt && mount -t $fs "$device" mnt || exit 98
cp -a mnt/out after || exit 98
'''


class PowerLoss(Case):
    @classmethod
    def setUpClass(cls):
        missing = [tool for tool in ('unshare', 'losetup', 'xfs_io', 'mkfs.ext4', 'mkfs.xfs') if shutil.which(tool) is None]
        if os.geteuid() != 0 or missing:
            raise unittest.SkipTest('needs root and %s to mount loop devices' % (' '.join(missing) or 'loop devices'))
        with tempfile.TemporaryDirectory(prefix='qxmcp-crash-') as scratch:
            entries = [ib.File(name, body(i)) for i, name in enumerate(NAMES)]
            cls.image = ib.build_raw(os.path.join(scratch, 'i'), MEDIA, entries=entries)

    def test_every_replaced_file_holds_its_old_or_its_new_bytes(self):
        # ext4 commits its journal every second here; in its ordered mode it writes the data
        # of allocated blocks before the journal, in the writeback mode it does not.
        for fs, options in [('ext4', 'commit=1'), ('ext4', 'commit=1,data=writeback'), ('xfs', '')]:
            with self.subTest(fs, options=options):
                work = self.path(fs + options.replace(',', '-').replace('=', '-'))
                os.makedirs(os.path.join(work, 'seed'))
                with open(os.path.join(work, 'IMG.IMG'), 'wb') as f:
                    f.write(self.image)
                for name in NAMES:
                    put_existing(os.path.join(work, 'seed'), name, old_body(name), OLD_STAMP)
                _, status, _ = run_full(['-m', 'sh', '-c', _POWER_LOSS, 'sh', fs, options, work, BINARY],
                                        binary=shutil.which('unshare'), timeout=300)
                if status == 99:
                    self.skipTest('no loop-mounted %s here' % fs)
                self.assertEqual(status, 0, 'the power loss could not be made')
                with open(os.path.join(work, 'status')) as f:
                    self.assertEqual(f.read().strip(), '0')
                held = {'new': 0, 'old': 0, 'empty': 0, 'other': 0}
                for i, name in enumerate(NAMES):
                    with open(os.path.join(work, 'after', name), 'rb') as f:
                        data = f.read()
                    held['new' if data == body(i) else 'old' if data == old_body(name) else
                         'empty' if not data else 'other'] += 1
                self.assertEqual(sorted(os.listdir(os.path.join(work, 'after'))), NAMES)
                self.assertEqual(held['empty'] + held['other'], 0, held)
                # The run had finished and the journal was committed: the new files are there.
                self.assertEqual(held['new'], len(NAMES), held)


BIG = bytes((i * 13 + i // 509) & 0xFF for i in range(3000))
OLD = b'the old file, whole\n' * 100


class LateErrors(Case):
    """Errors that a file system (NFS, FUSE, a quota) reports only when the data is written
    out or the file closed fail the replacement before it takes the name: message (8) for a
    full disk or quota, (7) for any other, the old file kept and nothing left beside it."""

    @classmethod
    def setUpClass(cls):
        reason = why_not_usable()
        if reason:
            raise unittest.SkipTest(reason)
        with tempfile.TemporaryDirectory(prefix='qxmcp-late-') as scratch:
            cls.image = ib.build_raw(os.path.join(scratch, 'i'), MEDIA, entries=[ib.File('BIG.BIN', BIG)])

    def test_a_late_error_keeps_the_old_file(self):
        self.put('IMG.IMG', self.image)
        line = prologue('IMG.IMG') + heading() + written('BIG', 'BIN', len(BIG))[:-2]
        # A failed close ends the file's own line; a failed write-out is found when the held
        # replacements are settled, after the lines of the files written since.
        cases = [
            # (call, errno, message, found after the line)
            ('close', 5, 7, False),
            ('close', 28, 8, False),     # ENOSPC
            ('close', 122, 8, False),    # EDQUOT
            ('flush', 5, 7, True),
            ('flush', 122, 8, True),
        ]
        for call, error, number, late in cases:
            with self.subTest(call=call, errno=error):
                shutil.rmtree(self.path('out'), ignore_errors=True)
                path = put_existing(self.path('out'), 'BIG.BIN', OLD, OLD_STAMP, attrs=0x22)
                before = os.stat(path)
                out, status, met = run_with_fault(self, ['IMG.IMG', 'out/', '/o'],
                                                  dict(call=call, name='.qxmcp+*', errno=error))
                self.assertEqual(len(met), 1, met)
                self.assertEqual((out, status), (line + (CRLF + message(number) if late else message(number) + CRLF), number))
                with open(path, 'rb') as f:
                    self.assertEqual(f.read(), OLD)
                after = os.stat(path)
                self.assertEqual((after.st_ino, after.st_mtime_ns, dos_attrs(path)), (before.st_ino, before.st_mtime_ns, 0x22))
                self.assertEqual(os.listdir(self.path('out')), ['BIG.BIN'])


class Permissions(Case):
    """Run as root, the program is started as another user (nobody) where that is asked."""

    @classmethod
    def setUpClass(cls):
        cls.other = outside()
        if os.geteuid() != 0 or cls.other is None or shutil.which('setpriv') is None:
            raise unittest.SkipTest('needs root, the user nobody and setpriv')
        with tempfile.TemporaryDirectory(prefix='qxmcp-perm-') as scratch:
            cls.image = ib.build_raw(os.path.join(scratch, 'i'), MEDIA, entries=[ib.File('BIG.BIN', BIG)])

    def setUp(self):
        super().setUp()
        os.chmod(self.dir, 0o755)
        self.put('IMG.IMG', self.image)
        os.chmod(self.path('IMG.IMG'), 0o644)

    def run_as_other(self, args):
        uid, gid = self.other
        out, status, _ = run_full(['--reuid=%d' % uid, '--regid=%d' % gid, '--clear-groups', BINARY] + args,
                                  cwd=self.dir, binary=shutil.which('setpriv'))
        return out, status

    def test_a_file_the_user_may_not_write_is_not_replaced(self):
        """Another user's file in a folder everyone may write: the rename that the folder
        allows is not made, as a write to the file would be refused. The user's own read-only
        file is replaced under /o, as its protection is the user's to take off."""
        uid, gid = self.other
        line = prologue('IMG.IMG') + heading()
        cases = [
            # (case, owner, mode, replaced)
            ("root's file, 0644", (0, 0), 0o644, False),
            ("root's file that everyone may write, 0666", (0, 0), 0o666, True),
            ("the user's own read-only file, 0444", (uid, gid), 0o444, True),
        ]
        for case, owner, mode, replaced in cases:
            with self.subTest(case):
                shutil.rmtree(self.path('out'), ignore_errors=True)
                path = put_existing(self.path('out'), 'BIG.BIN', OLD, OLD_STAMP)
                os.chown(path, *owner)
                os.chmod(path, mode)
                os.chmod(self.path('out'), 0o777)
                out, status = self.run_as_other(['IMG.IMG', 'out/', '/o'])
                with open(path, 'rb') as f:
                    data = f.read()
                if replaced:
                    self.assertEqual((out, status), (line + written('BIG', 'BIN', len(BIG)), 0))
                    self.assertEqual(data, BIG)
                else:
                    self.assertEqual((out, status), (line + dotted('BIG', 'BIN') + message(7), 7))
                    self.assertEqual(data, OLD)
                    self.assertEqual((os.stat(path).st_uid, os.stat(path).st_mode & 0o777), (0, mode))
                self.assertEqual(os.listdir(self.path('out')), ['BIG.BIN'])

    def test_a_replacement_keeps_owner_group_acl_and_extended_attributes(self):
        """Root extracts into a user's folder: the user's file stays the user's, with its ACL
        and its own extended attribute; the DOS attributes come from the image alone."""
        if shutil.which('setfacl') is None or shutil.which('getfacl') is None:
            self.skipTest('needs setfacl and getfacl (package acl)')
        uid, gid = self.other
        os.makedirs(self.path('out'))
        os.chown(self.path('out'), uid, gid)
        path = put_existing(self.path('out'), 'BIG.BIN', OLD, OLD_STAMP, attrs=0x26)
        os.chown(path, uid, gid)
        os.chmod(path, 0o640)
        if subprocess.run(['setfacl', '-m', 'u:%d:rw,g:0:r' % (uid + 1), path]).returncode != 0:
            self.skipTest('this file system takes no ACLs')
        os.setxattr(path, 'user.origin', b'kept by the user')

        def acl():
            return subprocess.run(['getfacl', '-n', '--omit-header', path], stdout=subprocess.PIPE,
                                  check=True).stdout

        before = acl()
        out, status = self.run_qx(['IMG.IMG', 'out/', '/o'])
        self.assertEqual((out, status), (prologue('IMG.IMG') + heading() + written('BIG', 'BIN', len(BIG)), 0))
        with open(path, 'rb') as f:
            self.assertEqual(f.read(), BIG)
        info = os.stat(path)
        self.assertEqual((info.st_uid, info.st_gid), (uid, gid))
        self.assertEqual(acl(), before)
        self.assertEqual(os.getxattr(path, 'user.origin'), b'kept by the user')
        self.assertIsNone(dos_attrs(path))  # the image's file is a plain one
        self.assertEqual(os.listdir(self.path('out')), ['BIG.BIN'])


if __name__ == '__main__':
    unittest.main()
