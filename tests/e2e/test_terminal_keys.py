"""Keys at the questions on a real pseudo-terminal, and the same bytes through a pipe.

On a terminal the terminal's erase character (VERASE, 0x7F unless set otherwise) is the
Backspace of the first-character prompt: after a typed character it takes it back, as Ctrl-H
does. Keys typed before a question is shown are discarded when it is shown, so that typing
ahead never answers it; the keys of one answer typed at once after the prompt (a character and
Enter) are kept. Through a pipe nothing of this applies: every byte is one key, in order, and
0x7F is no Backspace.
"""

import os
import termios
import time
import unittest

import imagebuild as ib
import test_terminal
import undelete_support as us
from qxrun import Case, run

MEDIA = 5
STAMP = (1995, 3, 5, 14, 7, 8)
QUIET = 0.3  # seconds the program is given to answer wrongly; passing never waits on it


class TerminalKeys(Case):
    def setUp(self):
        super().setUp()
        missing = ib.missing_tools()
        if missing:
            self.fail('missing tools: %s' % ', '.join(missing))
        # One deleted file, OLD.TXT, whose first character the prompt asks for.
        ib.build_raw(self.path('DEL.IMG'), MEDIA, entries=[
            ib.File('OLD.TXT', b'old text', STAMP), ib.Deleted('OLD.TXT')])
        # One file that exists in the destination already: the overwrite question.
        ib.build_raw(self.path('ONE.IMG'), MEDIA, entries=[ib.File('A.TXT', b'new', STAMP)])

    def recovered(self, out):
        return sorted(os.listdir(self.path(out))) if os.path.isdir(self.path(out)) else []

    def terminal(self, erase=None):
        terminal = test_terminal.Terminal(self)
        if erase is not None:
            settings = termios.tcgetattr(terminal.slave)
            settings[6][termios.VERASE] = erase
            termios.tcsetattr(terminal.slave, termios.TCSANOW, settings)
        return terminal

    def type_at_prompt(self, terminal, keys):
        """Types each (key, echo) once the program waits for a key, and waits for its echo (for
        a key that shows nothing, a moment), so that no key meets the terminal out of key mode."""
        for key, echo in keys:
            terminal.wait_for_key_mode()
            shown = len(terminal.shown)
            terminal.type(key)
            if echo:
                deadline = time.monotonic() + test_terminal.GUARD
                while echo not in terminal.shown[shown:]:
                    if time.monotonic() > deadline:
                        raise AssertionError('no echo of %r: %r' % (key, terminal.shown[-80:]))
                    terminal.read_some(0.01)
            else:
                time.sleep(QUIET)

    def test_erase_key_takes_back_the_typed_character(self):
        cases = [
            # (name, VERASE of the terminal or None for its own, keys, files left)
            ('0x7F, the erase key of nearly every terminal', None,
             [b'X', b'\x7f', b'Q', b'\r'], ['QLD.TXT']),
            ('Ctrl-H still takes back', None, [b'X', b'\x08', b'Q', b'\r'], ['QLD.TXT']),
            ('an erase key set to Ctrl-W', 0x17, [b'X', b'\x17', b'Q', b'\r'], ['QLD.TXT']),
            ('0x7F when the erase key is Ctrl-H: no Backspace, Enter keeps X', 0x08,
             [b'X', b'\x7f', b'\r'], ['XLD.TXT']),
        ]
        for number, (name, erase, keys, files) in enumerate(cases):
            with self.subTest(name):
                out = 'out%d' % number
                terminal = self.terminal(erase).start(['DEL', out + '/', '/i'], self.dir)
                terminal.read_until(us.PROMPT)
                takes_back = files == ['QLD.TXT']
                echoes = {b'X': b'X', b'Q': b'Q', b'\r': b'\r\n'}
                self.type_at_prompt(terminal, [
                    (key, echoes.get(key, us.RUBOUT if takes_back else b'')) for key in keys])
                status, err = terminal.finish()
                self.assertEqual(status, 0, err.decode(errors='replace'))
                self.assertEqual(self.recovered(out), files)
                shown = us.PROMPT + (b'X' + us.RUBOUT + b'Q' if takes_back else b'X') + b'\r\n'
                self.assertIn(shown, terminal.shown)

    def test_keys_typed_before_a_question_never_answer_it(self):
        self.put('out/A.TXT', b'old')
        terminal = self.terminal()
        terminal.type(b'y')  # typed ahead, before the program has even started
        terminal.start(['ONE', 'out/'], self.dir)
        terminal.read_until(test_terminal.OVERWRITE_QUESTION)
        terminal.wait_for_key_mode()
        time.sleep(QUIET)
        terminal.read_some(0)
        self.assertIsNone(terminal.child.poll(), 'the key typed ahead answered the question')
        self.assertTrue(terminal.shown.endswith(test_terminal.OVERWRITE_QUESTION), terminal.shown[-80:])
        terminal.type(b'n')
        status, err = terminal.finish()
        self.assertEqual(status, 0, err.decode(errors='replace'))
        self.assertIn(test_terminal.OVERWRITE_QUESTION + b'No\r\n', terminal.shown)
        with open(self.path('out', 'A.TXT'), 'rb') as f:
            self.assertEqual(f.read(), b'old')

    def test_keys_of_one_answer_typed_at_once_are_kept(self):
        terminal = self.terminal().start(['DEL', 'out/', '/i'], self.dir)
        terminal.read_until(us.PROMPT)
        terminal.wait_for_key_mode()
        terminal.type(b'Q\r')
        status, err = terminal.finish()
        self.assertEqual(status, 0, err.decode(errors='replace'))
        self.assertEqual(self.recovered('out'), ['QLD.TXT'])

    def test_through_a_pipe_every_byte_is_a_key_in_order(self):
        cases = [
            ('Ctrl-H takes back', b'X\x08Q\r', ['QLD.TXT']),
            ('0x7F is no Backspace: Enter keeps X', b'X\x7f\r', ['XLD.TXT']),
        ]
        for number, (name, keys, files) in enumerate(cases):
            with self.subTest(name):
                out = 'pipe%d' % number
                _, status = run(['DEL', out + '/', '/i'], stdin=keys, cwd=self.dir)
                self.assertEqual(status, 0)
                self.assertEqual(self.recovered(out), files)
        # Typed-ahead bytes in a pipe are the answers, whenever they were written.
        self.put('p/A.TXT', b'old')
        _, status = run(['ONE', 'p/'], stdin=b'y', cwd=self.dir)
        self.assertEqual(status, 0)
        with open(self.path('p', 'A.TXT'), 'rb') as f:
            self.assertEqual(f.read(), b'new')


if __name__ == '__main__':
    unittest.main()
