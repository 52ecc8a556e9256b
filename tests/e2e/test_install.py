"""Install and package: a Release build of the source (static, as users get it) installs the
program, its gzipped manual page, the English message catalogue, the copyright and the change
log under a prefix, and `cpack -G DEB` makes a Debian package with the name, version,
maintainer and a description naming every image form, and no dependency at all;
cpack, run first in a tree configured with its tests, builds the program and its data and not
the tests or fuzzing targets; lintian finds no error or warning in the package; unpacked with
dpkg-deb into a scratch root, the program there lists the sample image exactly as the program
under test does, and speaks English in an English locale from the catalogue it was installed
with."""

import gzip
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

import formbuild
import qxrun
from qxrun import Case

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), '..', '..'))
SAMPLE = os.path.join(ROOT, 'samples', 'SAMPLE.IMG')


def project_version():
    with open(os.path.join(ROOT, 'CMakeLists.txt')) as f:
        return re.search(r'project\(qxmcp VERSION ([0-9.]+)', f.read()).group(1)


def program_headers(path):
    """The types of an ELF file's program headers (64-bit little-endian files only)."""
    with open(path, 'rb') as f:
        data = f.read()
    assert data[:4] == b'\x7fELF' and data[4] == 2 and data[5] == 1, 'not a 64-bit LE ELF file'
    offset, = struct.unpack_from('<Q', data, 0x20)
    size, count = struct.unpack_from('<HH', data, 0x36)
    return [struct.unpack_from('<I', data, offset + i * size)[0] for i in range(count)]


PT_INTERP = 3
PT_DYNAMIC = 2


class InstallAndPackage(Case):
    @classmethod
    def setUpClass(cls):
        missing = [t for t in ('cmake', 'cpack', 'dpkg-deb') if shutil.which(t) is None]
        if missing:
            raise AssertionError('missing tools: %s' % ', '.join(missing))
        cls.scratch = tempfile.mkdtemp(prefix='qxmcp-install-')
        cls.build = os.path.join(cls.scratch, 'build')
        env = dict(os.environ, LC_ALL='C')
        # Configured with its tests, as a developer's tree is; cpack comes first, in an unbuilt
        # tree, and is what builds the program.
        for step in (['cmake', '-S', ROOT, '-B', cls.build, '-DCMAKE_BUILD_TYPE=Release'],
                     ['cpack', '-G', 'DEB']):
            done = subprocess.run(step, env=env, stdin=subprocess.DEVNULL, cwd=cls.build
                                  if step[0] == 'cpack' else None, capture_output=True, timeout=500)
            if done.returncode != 0:
                shutil.rmtree(cls.scratch, True)
                raise AssertionError('%s failed:\n%s%s' % (' '.join(step), done.stdout.decode(),
                                                          done.stderr.decode()))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.scratch, True)

    def listing_of_sample(self, binary):
        shutil.copy(SAMPLE, self.path('SAMPLE.IMG'))
        return qxrun.run(['SAMPLE', '/s', '/d'], cwd=self.dir, binary=binary)

    def assert_installed_tree(self, root, bin_dir, man_dir):
        program = os.path.join(root, bin_dir, 'qxmcp')
        page = os.path.join(root, man_dir, 'qxmcp.1.gz')
        self.assertTrue(os.access(program, os.X_OK), program)
        with gzip.open(page, 'rb') as got, open(os.path.join(ROOT, 'man', 'qxmcp.1'), 'rb') as want:
            self.assertEqual(got.read(), want.read())
        with open(os.path.join(root, os.path.dirname(bin_dir), 'share', 'doc', 'qxmcp',
                               'copyright')) as f:
            copyright_file = f.read()
        self.assertTrue(copyright_file.startswith(
            'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n'))
        self.assertIn('\nCopyright: 2026 The QXMcp authors\nLicense: Expat\n', copyright_file)
        # The libraries linked in: their licences, their holders and where their sources are;
        # no other library's licence comes with it.
        for licence in ('Apache-2.0', 'Zlib'):
            self.assertIn('\nLicense: %s\n' % licence, copyright_file)
        for named in ('The OpenSSL Project Authors', "Debian's source package openssl",
                      'Jean-loup Gailly and Mark Adler', "Debian's source package zlib"):
            self.assertIn(named, ' '.join(copyright_file.split()))
        for named in ('LGPL', 'LibDsk', 'libdsk'):
            self.assertNotIn(named, copyright_file)
        # The installed program finds its catalogue in share/locale/ of its prefix.
        shutil.copy(SAMPLE, self.path('SAMPLE.IMG'))
        out, status, _ = qxrun.run_full(['NOSUCH'], cwd=self.dir, binary=program,
                                        env={'LC_ALL': 'en_US.UTF-8'})
        self.assertEqual((out, status), (b'\r\nInvalid drive specification (1): NOSUCH: No such file or directory\r\n', 1))
        self.assertNotIn(PT_INTERP, program_headers(program), 'the program is not static')
        self.assertNotIn(PT_DYNAMIC, program_headers(program), 'the program is not static')
        expected = self.listing_of_sample(qxrun.BINARY)
        self.assertEqual(expected[1], 0)
        self.assertEqual(self.listing_of_sample(program), expected)

    def test_the_static_program_converts_to_utf8_without_loading_a_module(self):
        """In C.UTF-8 the Release program lists the sample as the program under test does, and
        opens no shared object (no character set module of the C library) to do it."""
        program = os.path.join(self.build, 'qxmcp')
        shutil.copy(SAMPLE, self.path('SAMPLE.IMG'))
        utf8 = {'LC_ALL': 'C.UTF-8'}
        expected = qxrun.run(['SAMPLE', '/s', '/d'], cwd=self.dir, env=utf8)
        self.assertEqual(expected[1], 0)
        self.assertEqual(qxrun.run(['SAMPLE', '/s', '/d'], cwd=self.dir, env=utf8, binary=program),
                         expected)
        self.assertNotEqual(expected[0], qxrun.run(['SAMPLE', '/s', '/d'], cwd=self.dir)[0],
                            'the sample shows Japanese text, which UTF-8 changes')
        if subprocess.run(['strace', '-qq', '-o', os.devnull, 'true'], capture_output=True).returncode:
            self.skipTest('strace cannot trace here (no ptrace)')
        trace = self.path('trace')
        done = subprocess.run(['strace', '-f', '-qq', '-e', 'trace=open,openat', '-o', trace,
                               program, 'SAMPLE', '/s', '/d'], cwd=self.dir,
                              env={'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'LC_ALL': 'C.UTF-8'},
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        with open(trace) as f:
            opened = [line for line in f if re.search(r'\.so[."]', line)]
        self.assertEqual(opened, [])

    def test_teledisk_and_copyqm_are_decoded_by_the_program_itself(self):
        """No disk-image library is linked in (nm shows none of libdsk's symbols), and the
        Release program lists a TeleDisk and a CopyQM file of the sample as the raw image, in
        one process that opens no shared object and starts no other."""
        program = os.path.join(self.build, 'qxmcp')
        symbols = subprocess.run(['nm', program], capture_output=True, timeout=60)
        self.assertEqual(symbols.returncode, 0, symbols.stderr.decode())
        self.assertEqual([line for line in symbols.stdout.decode().splitlines()
                          if re.search(r'\bdsk_|libdsk', line)], [])
        with open(SAMPLE, 'rb') as f:
            raw = f.read()
        shutil.copy(SAMPLE, self.path('SAMPLE.IMG'))
        plain = qxrun.run(['SAMPLE.IMG', '/s'], cwd=self.dir, binary=program)
        self.assertEqual(plain[1], 0)
        traced = subprocess.run(['strace', '-qq', '-o', os.devnull, 'true'], capture_output=True).returncode == 0
        for name, otype in [('SAMPLE.TD0', 'tele'), ('SAMPLE.CQM', 'copyqm')]:
            with self.subTest(name):
                with open(self.path(name), 'wb') as f:
                    f.write(formbuild.dsktrans(raw, 5, otype))
                out, status = qxrun.run([name, '/s'], cwd=self.dir, binary=program)
                self.assertEqual((out.replace(name.encode(), b'SAMPLE.IMG'), status), plain)
                if not traced:
                    continue
                trace = self.path('trace-' + otype)
                done = subprocess.run(['strace', '-f', '-qq', '-e', 'trace=open,openat,clone,clone3,fork,vfork',
                                       '-o', trace, program, name, '/s'], cwd=self.dir,
                                      env={'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'LC_ALL': 'C'},
                                      stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=60)
                self.assertEqual(done.returncode, 0, done.stderr.decode())
                with open(trace) as f:
                    calls = [line for line in f if re.search(r'\.so[."]|clone|fork', line)]
                self.assertEqual(calls, [])

    def test_cmake_install_puts_program_and_page_under_the_prefix(self):
        prefix = self.path('prefix')
        done = subprocess.run(['cmake', '--install', self.build, '--prefix', prefix],
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        self.assert_installed_tree(prefix, 'bin', 'share/man/man1')
        files = sorted(os.path.relpath(os.path.join(d, f), prefix)
                       for d, _, names in os.walk(prefix) for f in names)
        # The lintian overrides go into the package alone.
        self.assertEqual(files, ['bin/qxmcp', 'share/doc/qxmcp/changelog.gz',
                                 'share/doc/qxmcp/copyright',
                                 'share/locale/en/LC_MESSAGES/qxmcp.mo',
                                 'share/man/man1/qxmcp.1.gz'])
        # The uninstall target takes every file off again, and the directories of its own.
        done = subprocess.run(['cmake', '--build', self.build, '--target', 'uninstall'],
                              capture_output=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr.decode())
        left = sorted(os.path.relpath(d, prefix) for d, _, names in os.walk(prefix) if d != prefix)
        self.assertEqual([f for _, _, names in os.walk(prefix) for f in names], [])
        self.assertEqual(left, ['bin', 'share', 'share/doc', 'share/locale', 'share/man', 'share/man/man1'])
        # A list of the package's paths is never taken for one of an install.
        manifest = os.path.join(self.build, 'install_manifest.txt')
        with open(manifest, 'w') as f:
            f.write('/usr/bin/qxmcp\n')
        done = subprocess.run(['cmake', '--build', self.build, '--target', 'uninstall'],
                              capture_output=True, timeout=120)
        self.assertNotEqual(done.returncode, 0)
        os.remove(manifest)

    def test_cpack_builds_the_program_and_its_data_alone(self):
        built = sorted(os.path.relpath(os.path.join(d, f), self.build)
                       for d, _, names in os.walk(self.build) for f in names
                       if os.access(os.path.join(d, f), os.X_OK) and not f.endswith(('.sh', '.py'))
                       and '_CPack_Packages' not in d and 'CMakeFiles' not in d)
        # The generator of the Shift-JIS tables is run by the build of the program itself.
        self.assertEqual(built, ['make_cp932_tables', 'qxmcp'])
        for data in ('locale/en/LC_MESSAGES/qxmcp.mo', 'qxmcp.1.gz', 'changelog.gz'):
            self.assertTrue(os.path.exists(os.path.join(self.build, data)), data)

    def test_cpack_makes_a_debian_package_that_runs_unpacked(self):
        packages = [f for f in os.listdir(self.build) if f.endswith('.deb')]
        self.assertEqual(len(packages), 1, packages)
        package = os.path.join(self.build, packages[0])
        self.assertTrue(packages[0].startswith('qxmcp_%s_' % project_version()), packages[0])

        def field(name):
            return subprocess.run(['dpkg-deb', '-f', package, name], capture_output=True,
                                  check=True).stdout.decode().strip()
        self.assertEqual(field('Package'), 'qxmcp')
        self.assertEqual(field('Version'), project_version())
        self.assertRegex(field('Maintainer'), r'^\S.* <[^@\s]+@[^@\s]+>$')
        description = field('Description').splitlines()
        self.assertGreater(len(description), 1, 'a summary and a long description')
        self.assertTrue(all(len(text) <= 80 for text in description), description)
        self.assertEqual(field('Depends'), '')
        for form in ('QXM', 'QXN', 'D88', 'D77', 'D98', 'D68', 'NFD', 'DIM', 'IMD', 'TeleDisk',
                     'CopyQM', 'DMF 1.68 and 1.72 MB', '1.44 MB', '2.88 MB', '1D 160 and 180 KB',
                     '320', '360', '640',
                     '720', 'leading header', 'English message catalogue'):
            self.assertIn(form, ' '.join(field('Description').split()))

        contents = subprocess.run(['dpkg-deb', '-c', package], capture_output=True, check=True,
                                  text=True).stdout
        files = sorted(line.split()[-1] for line in contents.splitlines()
                       if not line.startswith('d'))
        self.assertEqual(files, ['./usr/bin/qxmcp', './usr/share/doc/qxmcp/changelog.gz',
                                 './usr/share/doc/qxmcp/copyright',
                                 './usr/share/lintian/overrides/qxmcp',
                                 './usr/share/locale/en/LC_MESSAGES/qxmcp.mo',
                                 './usr/share/man/man1/qxmcp.1.gz'])

        if shutil.which('lintian') is None:
            self.fail('lintian is not installed')
        # The one thing a static program cannot avoid, statically-linked-binary, is overridden
        # in the package itself; lintian's info tags (an unneeded .comment section, words it
        # takes for misspellings in the program's bytes) may stay.
        done = subprocess.run(['lintian', '--fail-on', 'error,warning', package],
                              capture_output=True, text=True, timeout=300)
        findings = [l for l in done.stdout.splitlines() if l[:2] in ('E:', 'W:')]
        self.assertEqual((done.returncode, findings), (0, []), done.stdout + done.stderr)

        root = self.path('root')
        subprocess.run(['dpkg-deb', '-x', package, root], check=True, capture_output=True)
        self.assert_installed_tree(root, 'usr/bin', 'usr/share/man/man1')


if __name__ == '__main__':
    unittest.main()
