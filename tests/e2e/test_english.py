"""The program's own texts in English outside Japanese locales, and in Japanese, exactly, in the
C, POSIX and C.UTF-8 locales and in Japanese ones.

The English texts come from the message catalogue built beside the program (locale/ of the build
directory); a copy of the program with no catalogue beside it shows the Japanese texts in every
locale. Names and labels from the image are never translated. English lines that stand for a
Japanese one keep the columns of its numbers (count and free-space lines). A run in the C locale
opens no catalogue, one in an English locale the one file.
"""

import os
import shutil
import subprocess
import unittest

import imagebuild as ib
import qxrun
import undelete_support as us
from qxrun import Case, dos, message, run_full

MEDIA = 5
STAMP = (1995, 3, 5, 14, 7, 8)
ENGLISH = {'LC_ALL': 'en_US.UTF-8'}

# The Japanese texts as the program prints them (CP932), and the English that replaces each.
TEXTS = [
    ('\nドライブの指定が違います.(1)', '\nInvalid drive specification (1)'),
    ('\nこのディスクは使えません.(2) ドライブ ', '\nUnusable disk (2), drive '),
    ('\nディレクトリの指定が違います.(3)', '\nInvalid directory (3)'),
    ('\nファイルアロケーションテーブルが不良です.(5) ドライブ ', '\nFile allocation table bad (5), drive '),
    ('\n強制終了します', '\nProgram aborted'),
    ('\nエラー(2)が発生していますが、続けますか ', '\nError (2) occurred. Continue? '),
    ('\n ドライブ ', '\n Volume in drive '),
    (' のボリュームラベルは', ' is'),
    ('ありません.', ' unlabeled'),
    (' ボリュームシリアル番号は ', ' Volume Serial Number is '),
    ('ディレクトリは \\', 'Directory of \\'),
    (' 個      ', ' file(s) '),
    (' バイトのファイルがあります.', ' bytes'),
    ('\nファイルリスト総数:', '\nTotal files listed:'),
    (' バイトが使用可能です.', ' bytes free'),
    ('     →      ', '     ->      '),
    ('書き換えてもいいですか ', 'Overwrite? '),
    ('最新の', 'newer '),
    ('ファイルが存在', 'file exists'),
    ('先頭の 1文字を入力してください. ', 'Enter the first character: '),
]


def english(japanese_output):
    """The program's Japanese output (CP932) with each of its own texts in English."""
    out = japanese_output
    for japanese, text in TEXTS:
        out = out.replace(dos(japanese), dos(text))
    return out


def installed_locales():
    return subprocess.run(['locale', '-a'], capture_output=True, text=True).stdout.split()


class English(Case):
    @classmethod
    def setUpClass(cls):
        names = installed_locales()
        missing = [n for n in ('en_US.utf8', 'de_DE.utf8', 'ja_JP.utf8') if n not in names]
        if missing:
            raise AssertionError('locales not installed (locales-all): %s' % ', '.join(missing))

    def setUp(self):
        super().setUp()
        missing = ib.missing_tools()
        if missing:
            self.fail('missing tools: %s' % ', '.join(missing))
        os.mkdir(self.path('images'))
        ib.build_raw(self.path('images', 'DISK.IMG'), MEDIA, entries=[
            ib.File('A.TXT', b'abc', STAMP), ib.Dir('SUB', STAMP),
            ib.File('SUB/B.TXT', b'b' * 5000, STAMP),
            ib.File('OLD.TXT', b'old text', STAMP), ib.Deleted('OLD.TXT')])
        ib.build_raw(self.path('images', 'LABEL.IMG'), MEDIA, label='WORK DISK')
        self.put('images/JUNK.IMG', b'no image at all')
        self.put('images/out/A.TXT', b'old')
        self.put('images/two/A.IMG', b'no image either')
        shutil.copy(self.path('images', 'LABEL.IMG'), self.path('images', 'two', 'B.IMG'))
        self.runs = 0

    def fresh(self):
        """A working directory of its own with the images and out/A.TXT, for one run."""
        self.runs += 1
        place = self.path('run%d' % self.runs)
        shutil.copytree(self.path('images'), place)
        return place

    def both(self, args, stdin=b'', env=ENGLISH):
        """(the run in the C locale, the run in the locale of env): output and status each."""
        japanese = run_full(args, stdin=stdin, cwd=self.fresh())
        other = run_full(args, stdin=stdin, cwd=self.fresh(), env=env)
        return japanese[:2], other[:2]

    def test_english_locale_shows_english_texts(self):
        # The English line of message (1) names the image and the host's reason.
        missing = (dos('\nInvalid drive specification (1)'),
                   dos('\nInvalid drive specification (1): NOSUCH: No such file or directory'))
        cases = [
            # (name, arguments, keys, status)
            ('a missing image', ['NOSUCH'], b'', 1),
            ('a refused image: the path is not translated', ['JUNK'], b'', 2),
            ('a listing of every directory with deleted entries', ['DISK', '/s', '/d'], b'', 0),
            ('a label and its volume line', ['LABEL'], b'', 0),
            ('the overwrite question, answered No', ['DISK', 'out/', 'A.TXT'], b'n', 0),
            ('the overwrite question, keep when newer', ['DISK', 'out/', 'A.TXT', '/u'], b'', 0),
            ('the first-character prompt', ['DISK', 'new/', '/i'], b'Q\r', 0),
            ('the end of input at a question', ['DISK', 'out/', 'A.TXT'], b'', 254),
            ('the question after an error, answered Yes', ['two/*.IMG', 'x/'], b'y', 0),
        ]
        for name, args, keys, status in cases:
            with self.subTest(name):
                (japanese, japanese_status), (got, got_status) = self.both(args, keys)
                self.assertEqual((got, got_status), (english(japanese).replace(*missing), status))
                self.assertEqual(japanese_status, status)
                # Everything of these runs is ASCII in English: nothing Japanese is left over.
                self.assertTrue(all(b < 0x80 for b in got), got)
                self.assertNotEqual(got, japanese)

    def test_texts_named_by_the_catalogue(self):
        _, (out, status) = self.both(['NOSUCH'])
        self.assertEqual((out, status),
                         (b'\r\nInvalid drive specification (1): NOSUCH: No such file or directory\r\n', 1))
        _, (out, _) = self.both(['DISK', 'out/', 'A.TXT'], b'n')
        self.assertIn(b'     ->      ', out)
        self.assertIn(b'Overwrite? [Yes/No/Update/Rename/All(update)] No\r\n', out)
        self.assertIn(b'\r\nA       .TXT file exists\r\n', out)
        _, (out, _) = self.both(['DISK', 'new/', '/i'], b'Q\r')
        self.assertIn(b'?LD     .TXT Enter the first character: Q\r\n', out)
        _, (out, _) = self.both(['DISK', '/s'])
        lines = out.split(b'\r\n')
        self.assertIn(b' Volume in drive DISK.IMG is unlabeled', lines)
        self.assertIn(b'        3 file(s)       5000 bytes', lines)
        self.assertIn(b'        5 file(s)       5003 bytes', lines)
        self.assertIn(b'Directory of \\SUB\\', lines)
        self.assertIn(b'Total files listed:', lines)
        _, (out, _) = self.both(['LABEL'])
        self.assertIn(b'\r\n Volume in drive LABEL.IMG is WORK DISK  \r\n', out)

    def test_standard_output_that_cannot_be_written(self):
        env = dict(qxrun._SANITIZER_ENV, PATH=os.environ.get('PATH', '/usr/bin:/bin'), **ENGLISH)
        with open('/dev/full', 'wb') as full:
            done = subprocess.run([qxrun.BINARY, 'DISK', '/s'], cwd=self.fresh(), env=env,
                                  stdout=full, stderr=subprocess.PIPE, timeout=60)
        self.assertEqual((done.returncode, done.stderr), (7, b'Write error (7)\r\n'))

    def test_count_and_free_lines_keep_their_columns(self):
        (japanese, _), (got, _) = self.both(['DISK', '/s'])
        def number_lines(out, marker):
            return [l for l in out.split(b'\r\n') if marker in l]
        for marker_ja, marker_en in ((' 個 ', ' file(s) '), ('使用可能', ' free')):
            ja = number_lines(japanese, dos(marker_ja))
            en = number_lines(got, dos(marker_en))
            self.assertEqual(len(ja), len(en))
            self.assertGreater(len(en), 0)
            for a, b in zip(ja, en):
                # The count in columns 1 to 9, the bytes in 19 to 28 (a kanji is two columns).
                self.assertEqual((a[:9], a[18:28]), (b[:9], b[18:28]), (a, b))

    def test_other_languages_get_english_and_japanese_ones_japanese(self):
        japanese = message(1)
        utf8 = japanese.decode('cp932').encode('utf-8')
        englishtext = b'\r\nInvalid drive specification (1): NOSUCH: No such file or directory\r\n'
        cases = [
            ('C', {'LC_ALL': 'C'}, japanese),
            ('POSIX', {'LC_ALL': 'POSIX'}, japanese),
            ('C.UTF-8', {'LC_ALL': 'C.UTF-8'}, utf8),
            ('ja_JP.UTF-8', {'LC_ALL': 'ja_JP.UTF-8'}, utf8),
            ('ja_JP.UTF-8 from LANG', {'LC_ALL': '', 'LANG': 'ja_JP.UTF-8'}, utf8),
            ('LANGUAGE is passed over in the C locale', {'LC_ALL': 'C', 'LANGUAGE': 'en'}, japanese),
            ('LANGUAGE that puts Japanese first', {'LC_ALL': 'en_US.UTF-8', 'LANGUAGE': 'ja:en'}, utf8),
            ('en_US.UTF-8', {'LC_ALL': 'en_US.UTF-8'}, englishtext),
            ('de_DE.UTF-8: no German catalogue, English', {'LC_ALL': 'de_DE.UTF-8'}, englishtext),
            ('LC_MESSAGES alone', {'LC_ALL': '', 'LC_MESSAGES': 'en_GB.UTF-8'}, englishtext),
            ('LANGUAGE=en in a Japanese locale', {'LC_ALL': 'ja_JP.UTF-8', 'LANGUAGE': 'en'}, englishtext),
        ]
        for name, env, expected in cases:
            with self.subTest(name):
                out, status, _ = run_full(['NOSUCH'], cwd=self.dir, env=env)
                self.assertEqual((out, status), (expected, 1))

    def test_no_catalogue_beside_the_program_shows_japanese(self):
        alone = self.path('bin', 'qxmcp')
        os.makedirs(os.path.dirname(alone))
        shutil.copy(qxrun.BINARY, alone)
        out, status, _ = run_full(['NOSUCH'], cwd=self.dir, env=ENGLISH, binary=alone)
        self.assertEqual((out, status), (message(1).decode('cp932').encode('utf-8'), 1))

    def test_catalogues_opened(self):
        if shutil.which('strace') is None:
            self.fail('strace is not installed')
        probe = subprocess.run(['strace', '-o', '/dev/null', 'true'], capture_output=True)
        if probe.returncode != 0:
            self.skipTest('tracing is not permitted here: %s' % probe.stderr.decode())
        def opened(locale):
            trace = self.path('trace')
            env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'LC_ALL': locale,
                   'ASAN_OPTIONS': 'detect_leaks=0'}  # LeakSanitizer does not run under ptrace
            subprocess.run(['strace', '-f', '-e', 'trace=open,openat', '-o', trace, qxrun.BINARY,
                            'NOSUCH'], cwd=self.dir, env=env, capture_output=True, timeout=60)
            with open(trace) as f:
                return [l for l in f if '.mo"' in l or 'LC_MESSAGES/' in l and 'qxmcp' in l]
        self.assertEqual(opened('C'), [])
        self.assertEqual(opened('ja_JP.UTF-8'), [])
        calls = opened('en_US.UTF-8')
        self.assertEqual(len(calls), 1, calls)
        self.assertIn('/locale/en/LC_MESSAGES/qxmcp.mo"', calls[0])
        self.assertNotIn('= -1', calls[0])


if __name__ == '__main__':
    unittest.main()
