"""Runs the program under test and holds the texts it is expected to print.

The program is the file named by QXMCP_BINARY.  Each run gets a clean environment (LC_ALL=C,
TZ=UTC, no QXMCP variable, no drive mappings) plus what the test adds, standard input from
the bytes given (empty by default: the end of input acts as Ctrl-C), and a time limit.  A
sanitizer report on standard error fails the test whatever the status.
"""

import os
import shutil
import subprocess
import tempfile
import unittest

BINARY = os.environ.get('QXMCP_BINARY', '')

# Sanitizer reports get a status of their own, apart from every status the program uses.
_SANITIZER_ENV = {
    'ASAN_OPTIONS': 'exitcode=201:detect_leaks=1:abort_on_error=0',
    'UBSAN_OPTIONS': 'exitcode=202:print_stacktrace=1:halt_on_error=1',
}
_SANITIZER_MARKS = (b'ERROR: AddressSanitizer', b'ERROR: LeakSanitizer', b'runtime error:',
                    b'SUMMARY: UndefinedBehaviorSanitizer')


def utf8_locale():
    """An installed UTF-8 locale, C.UTF-8 first; None when there is none."""
    names = subprocess.run(['locale', '-a'], capture_output=True, text=True).stdout.split()
    utf8 = [n for n in names if n.lower().replace('-', '').endswith('.utf8')]
    for wanted in ('C.utf8', 'C.UTF-8'):
        if wanted in utf8:
            return wanted
    return utf8[0] if utf8 else None


def run_full(args, stdin=b'', cwd=None, env=None, binary=None, timeout=60):
    """Runs the program; returns (stdout bytes, exit status, stderr bytes)."""
    program = binary or BINARY
    if not program or not os.path.exists(program):
        raise AssertionError('QXMCP_BINARY does not name the program: %r' % program)
    full_env = {'PATH': os.environ.get('PATH', '/usr/bin:/bin'), 'LC_ALL': 'C', 'TZ': 'UTC'}
    full_env.update(_SANITIZER_ENV)
    if env:
        full_env.update(env)
    words = [a if isinstance(a, bytes) else a.encode() for a in args]
    try:
        done = subprocess.run([program] + words, input=stdin, cwd=cwd, env=full_env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    except subprocess.TimeoutExpired as e:
        raise AssertionError('the program did not end within %d s: %r' % (timeout, args)) from e
    if any(mark in done.stderr for mark in _SANITIZER_MARKS):
        raise AssertionError('sanitizer report for %r:\n%s'
                             % (args, done.stderr.decode(errors='replace')))
    return done.stdout, done.returncode, done.stderr


def run(args, stdin=b'', cwd=None, env=None, binary=None, timeout=60):
    """Runs the program; returns (stdout bytes, exit status)."""
    out, status, _ = run_full(args, stdin, cwd, env, binary, timeout)
    return out, status


def dos(text):
    """A text as the console prints it: line ends CR LF, Shift-JIS (code page 932)."""
    return text.replace('\n', '\r\n').encode('cp932')


def line(text):
    """A text printed as a line: its own bytes and a line end."""
    return dos(text) + b'\r\n'


# The numbered messages.  Those without a final line end are printed as a line.
_MESSAGES = {
    1: '\nドライブの指定が違います.(1)',
    2: '\nこのディスクは使えません.(2) ドライブ %s\n',
    3: '\nディレクトリの指定が違います.(3)',
    4: 'シークエラーです.(4)',
    5: '\nファイルアロケーションテーブルが不良です.(5) ドライブ %s\n',
    6: '読み込みができません.(6)',
    7: '書き込みが出来ません.(7)',
    8: 'ディスクがいっぱいです.(8)',
    9: 'クラスタが無効です.(9)',
    10: '\nメモリが足りません.(10)',
}


def message(number, path=b''):
    """The bytes of message (number); path (bytes or text) stands for %s in (2) and (5)."""
    text = _MESSAGES[number]
    if isinstance(path, str):
        path = path.encode('cp932')
    if '%s' in text:
        head, tail = text.split('%s')
        return dos(head) + path + dos(tail)
    return line(text)


INTERRUPTED = line('\n強制終了します')

USAGE = dos('''QXMcp.EXE  Ver.3.20

  Usage:
    QXMcp filename[.qxm] [/s] [/d] [/k]
    QXMcp filename[.qxm] dir\\ [filenames] [/u|/o|/n|/r|/e] [/i|/d] [options]
          /u  Update new files         /f  No diskfull check
          /o  Overwrite                /z  No attribute copy
          /n  No overwrite             /s  Subdirectories
          /r  Rename                   /t  Time stamp copy (directories)
          /e  Rename when it differs   /m  Message for query, every file
          /i  Undelete files           /q  No query even if error occurred
          /d  Undelete files, quick    /c$ 1st character of deleted files
          /k  Undelete only (with /d)  /!  Initialize options

     QXM,QXN format  /  Disk Image File
    ( 2HD  8sector )   ( 1261568 bytes )
    ( 2HD 15sector )   ( 1228800 bytes )
    ( 2HD  1.44MB  )   ( 1474560 bytes )
    ( 2DD   640KB  )   (  655360 bytes )
    ( 2DD   720KB  )   (  737280 bytes )
''')


def continue_question(status, answer):
    """The question asked before the next image after an error, with the answer's echo
    ('Yes', '+Yes' or 'No'); None for Ctrl-C or the end of input."""
    text = dos('\nエラー(%d)が発生していますが、続けますか [Yes/No/All(yes)] ' % status)
    if answer is None:
        return text + b'\r\n' + INTERRUPTED
    return text + dos(answer) + b'\r\n'


class Case(unittest.TestCase):
    """A test case with a temporary directory of its own (self.dir) as working directory."""

    maxDiff = None

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix='qxmcp-e2e-')
        self.dir = self._tmp.name
        self.addCleanup(self._tmp.cleanup)

    def path(self, *names):
        return os.path.join(self.dir, *names)

    def put(self, name, data=b'tiny'):
        """Writes a file below the test directory, making its directories; returns its path."""
        if isinstance(name, str):
            name = name.encode()
        full = os.path.join(self.dir.encode(), name)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'wb') as f:
            f.write(data)
        return full

    def run_qx(self, args, stdin=b'', env=None, cwd=None, binary=None):
        return run(args, stdin=stdin, cwd=cwd or self.dir, env=env, binary=binary)

    def assertRun(self, args, expected_out, expected_status, stdin=b'', env=None, cwd=None,
                  binary=None):
        out, status = self.run_qx(args, stdin=stdin, env=env, cwd=cwd, binary=binary)
        self.assertEqual(out, expected_out, 'output of %r' % (args,))
        self.assertEqual(status, expected_status, 'status of %r' % (args,))

    def copy_binary(self, directory):
        """A copy of the program in directory, so that files can lie beside it."""
        os.makedirs(directory, exist_ok=True)
        target = os.path.join(directory, 'qxmcp')
        shutil.copy2(BINARY, target)
        return target
