"""The option file beside the program (qxmcp.opt), the variable QXMCP, and their order
with the command line: file, variable, command line; "/!" undoes all read before it."""

import os
import unittest

from qxrun import Case, USAGE, continue_question, message


class OptionSources(Case):
    def setUp(self):
        super().setUp()
        self.program = self.copy_binary(self.path('bin'))
        self.work = self.path('work')
        os.makedirs(self.work)

    def option_file(self, data):
        with open(self.path('bin', 'qxmcp.opt'), 'wb') as f:
            f.write(data)

    def check(self, args, expected, status, env=None, stdin=b''):
        self.assertRun(args, expected, status, env=env, stdin=stdin, cwd=self.work,
                       binary=self.program)

    def test_unknown_letter_in_option_file_or_variable_shows_usage(self):
        cases = [
            ('option file', b'/x', None),
            ('option file, hyphen group', b'-sx', None),
            ('variable', None, {'QXMCP': '/x'}),
            ('variable, after good letters', None, {'QXMCP': '/u /z /x'}),
        ]
        for name, data, env in cases:
            with self.subTest(name):
                if data is not None:
                    self.option_file(data)
                self.check(['NOSUCH'], USAGE, 255, env=env)
                if data is not None:
                    os.remove(self.path('bin', 'qxmcp.opt'))

    def test_only_the_first_line_and_80_bytes_of_the_option_file_count(self):
        # Blanks are skipped inside a group, so the x stands at the byte position chosen.
        cases = [
            ('x on the second line (CR LF)', b'/u/z\r\n/x', message(1), 1),
            ('x on the second line (LF)', b'/u\n/x', message(1), 1),
            ('x behind the end-of-file mark', b'/u\x1a/x', message(1), 1),
            ('x as byte 80', b'/' + b' ' * 78 + b'x', USAGE, 255),
            ('x as byte 81', b'/' + b' ' * 79 + b'x', message(1), 1),
            ('empty group', b'/', message(1), 1),
        ]
        for name, data, expected, status in cases:
            with self.subTest(name):
                self.option_file(data)
                self.check(['NOSUCH'], expected, status)

    def test_option_file_name_follows_the_program_name(self):
        # The last three characters of the program's path become "opt"; a name without an
        # extension counts as NAME.EXE.  Names are found whatever their case.
        cases = [
            ('program with an extension', 'qx.bin', 'qx.opt'),
            ('program without one', 'viewer', 'viewer.opt'),
            ('option file in capitals', 'qxmcp', 'QXMCP.OPT'),
        ]
        for n, (name, program, opt) in enumerate(cases):
            with self.subTest(name):
                directory = self.path('p%d' % n)
                os.makedirs(directory)
                binary = os.path.join(directory, program)
                with open(self.program, 'rb') as f, open(binary, 'wb') as g:
                    g.write(f.read())
                os.chmod(binary, 0o755)
                with open(os.path.join(directory, opt), 'wb') as f:
                    f.write(b'/x')
                self.assertRun(['NOSUCH'], USAGE, 255, cwd=self.work, binary=binary)

    def test_no_option_file_and_no_variable_are_no_error(self):
        self.check(['NOSUCH'], message(1), 1)
        self.check([], USAGE, 255)


class OptionOrder(Case):
    """The continue question after a refused image shows whether /q is in force: two
    refused images and a destination ask it before the second, unless /q is set."""

    def setUp(self):
        super().setUp()
        self.program = self.copy_binary(self.path('bin'))
        self.work = self.path('work')
        self.put('work/A.QXM')
        self.put('work/B.QXM')

    def test_later_sources_override_and_bang_resets(self):
        asked = (message(2, 'A.QXM') + continue_question(2, 'No'))
        not_asked = message(2, 'A.QXM') + message(2, 'B.QXM')
        cases = [
            ('nothing set', None, None, [], asked),
            ('/q in the option file', b'/q', None, [], not_asked),
            ('/q in the variable', None, '/q', [], not_asked),
            ('/q in the file, /q- in the variable', b'/q\r\n', '/q-', [], asked),
            ('/q in the variable, /q- on the command line', None, '/q', ['/q-'], asked),
            ('/q in file and variable, /! on the command line', b'/q', '/q', ['/!'], asked),
            ('/q in the file, /! in the variable', b'/q', '/!', [], asked),
            ('/! then /q on the command line', b'/q-', None, ['/!q'], not_asked),
            ('/q in the file, -! on the command line', b'/q', None, ['-!'], asked),
        ]
        for name, data, variable, extra, expected in cases:
            with self.subTest(name):
                opt = self.path('bin', 'qxmcp.opt')
                if data is None:
                    if os.path.exists(opt):
                        os.remove(opt)
                else:
                    with open(opt, 'wb') as f:
                        f.write(data)
                env = {} if variable is None else {'QXMCP': variable}
                self.assertRun(['*', 'OUT\\'] + extra, expected, 2, stdin=b'N', env=env,
                               cwd=self.work, binary=self.program)


if __name__ == '__main__':
    unittest.main()
