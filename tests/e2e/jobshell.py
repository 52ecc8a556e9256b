"""A minimal job-control shell for the terminal tests: it takes the terminal on its standard
input as its controlling terminal, starts a command as a background job of its own process
group, and does to the job what an interactive shell does, reporting each step on standard
output, one line each:

    stopped SIG untouched|changed   the job stopped with signal SIG; the terminal still has
                                    (or no longer has) the settings of the shell's line editor
    exit STATUS | signal SIG        how the job ended

While the job runs in the background the terminal has the settings a line editor keeps while
it waits for the next command (no canonical input, no echo). At the job's first stop the shell
continues it in the background (as `bg` does); at the second it gives back the settings it
found, makes the job the terminal's foreground group and continues it (as `fg` does). A third
stop ends the job.

Usage: jobshell.py [--ignore-sigttin] PROGRAM [ARGS...]
"""

import fcntl
import os
import signal
import subprocess
import sys
import termios

GUARD_SECONDS = 120  # a hang guard: the whole run takes a fraction of a second


def report(text):
    sys.stdout.write(text + '\n')
    sys.stdout.flush()


def main(argv):
    ignore_sigttin = argv[:1] == ['--ignore-sigttin']
    command = argv[1:] if ignore_sigttin else argv
    signal.alarm(GUARD_SECONDS)
    fcntl.ioctl(0, termios.TIOCSCTTY, 0)
    found = termios.tcgetattr(0)
    editing = termios.tcgetattr(0)
    editing[3] &= ~(termios.ICANON | termios.ECHO)
    termios.tcsetattr(0, termios.TCSANOW, editing)
    editing = termios.tcgetattr(0)  # as the terminal reports them back

    def in_job():
        if ignore_sigttin:
            signal.signal(signal.SIGTTIN, signal.SIG_IGN)

    job = subprocess.Popen(command, stdin=0, stdout=0, process_group=0, preexec_fn=in_job)
    stops = 0
    while True:
        _, status = os.waitpid(job.pid, os.WUNTRACED)
        if os.WIFSTOPPED(status):
            stops += 1
            same = termios.tcgetattr(0) == editing
            report('stopped %d %s' % (os.WSTOPSIG(status), 'untouched' if same else 'changed'))
            if stops == 1:
                os.killpg(job.pid, signal.SIGCONT)
            elif stops == 2:
                termios.tcsetattr(0, termios.TCSANOW, found)
                os.tcsetpgrp(0, job.pid)
                os.killpg(job.pid, signal.SIGCONT)
            else:
                os.killpg(job.pid, signal.SIGKILL)
                os.killpg(job.pid, signal.SIGCONT)
            continue
        if os.WIFSIGNALED(status):
            report('signal %d' % os.WTERMSIG(status))
        else:
            report('exit %d' % os.WEXITSTATUS(status))
        break
    # Take the terminal back, as a shell does once its foreground job has ended.
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    os.tcsetpgrp(0, os.getpgrp())
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
