"""Runs the program with the tests' interposer preloaded (tests/faults/interpose.c, built as
the library that QXFAULT_LIBRARY names), which makes one chosen host call fail, come up short
or race with the program, and records every call it faulted.

A program linked statically cannot be interposed; the tests that need the interposer are then
skipped (the sanitizer build that the test command makes is linked dynamically).
"""

import os

import qxrun

LIBRARY = os.environ.get('QXFAULT_LIBRARY', '')

# The sanitizer runtime wants to come first among the libraries; the interposer comes before
# it on purpose, so that its calls reach the runtime's own interceptors and then the C library.
_ASAN = getattr(qxrun, '_SANITIZER_ENV', {}).get('ASAN_OPTIONS', 'exitcode=201:detect_leaks=1')
_BASE_ENV = {'LD_PRELOAD': LIBRARY, 'ASAN_OPTIONS': _ASAN + ':verify_asan_link_order=0'}

_usable = None


def why_not_usable():
    """None when the interposer reaches the program; otherwise the reason why not."""
    global _usable
    if _usable is None:
        if not LIBRARY or not os.path.exists(LIBRARY):
            _usable = 'QXFAULT_LIBRARY names no interposer: %r' % LIBRARY
        else:
            env = dict(_BASE_ENV, QXFAULT_HELLO='1')
            _, _, err = qxrun.run_full([], env=env)
            _usable = '' if b'qxfault loaded' in err else (
                'the program cannot be interposed (linked statically?)')
    return _usable or None


def fault_env(log, fault):
    """The environment of a run with the fault given as {'call': 'write', 'errno': 28, ...}."""
    env = dict(_BASE_ENV, QXFAULT_LOG=log)
    for key, value in fault.items():
        env['QXFAULT_' + key.upper()] = str(value)
    return env


def run_with_fault(case, args, fault, extra_env=None):
    """Runs the program in case.dir with the fault; returns (stdout, status, faulted calls),
    the calls as the interposer names them ('write BIG.BIN')."""
    log = case.path('faults.log')
    if os.path.exists(log):
        os.remove(log)
    env = fault_env(log, fault)
    if extra_env:
        env.update(extra_env)
    out, status, _ = qxrun.run_full(args, cwd=case.dir, env=env)
    met = []
    if os.path.exists(log):
        with open(log) as f:
            met = f.read().splitlines()
    return out, status, met
