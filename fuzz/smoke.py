"""The fuzzing smoke that the test command runs: short, bounded, and failing only on a finding.

1. The seed corpus (make_corpus.py) is replayed through the harness of the test build and of
   the AFL++ build: every seed must end without a sanitizer report or a harness complaint.
2. AFL++ fuzzes the AFL++ build from those seeds with a fixed random seed for a bounded
   number of executions (fewer when 45 s have passed: a busy machine does less work, it does
   not fail).  When afl-fuzz cannot run here (no AFL++ build, a setting of the machine it
   refuses), the step is left out with a note: the replay has been done.
3. Every crash that run saved is replayed through both harnesses, every hang through the test
   build's with a guard of a minute; either counts when its replay goes wrong again.  Nothing depends on how fast the
   machine is: a slow run is never a failure, a wrong one always is.

    python3 fuzz/smoke.py --harness BUILD/fuzz/qxfuzz [--afl-harness AFLBUILD/fuzz/qxfuzz]
                          --work DIRECTORY [--execs N]
"""

import argparse
import glob
import os
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
# A hang guard, not a speed limit: the program needs milliseconds for any of these inputs.
GUARD = 60
REPLAY_ENV = {
    'ASAN_OPTIONS': 'abort_on_error=1:detect_leaks=0:symbolize=1',
    'UBSAN_OPTIONS': 'halt_on_error=1:abort_on_error=1:print_stacktrace=1:symbolize=1',
}
AFL_ENV = {
    'ASAN_OPTIONS': 'abort_on_error=1:detect_leaks=0:symbolize=0',
    'UBSAN_OPTIONS': 'halt_on_error=1:abort_on_error=1:symbolize=0',
    'AFL_NO_UI': '1',
    'AFL_QUIET': '1',
    'AFL_SKIP_CPUFREQ': '1',
    'AFL_I_DONT_CARE_ABOUT_MISSING_CRASHES': '1',
    'AFL_NO_AFFINITY': '1',
    'AFL_FAST_CAL': '1',
    'AFL_NO_CRASH_README': '1',
    'AFL_IGNORE_UNKNOWN_ENVS': '1',
}


def replay(harness, path, scratch):
    """Runs one input through a harness; returns None when it passes, else what went wrong."""
    env = dict(os.environ, **REPLAY_ENV)
    try:
        done = subprocess.run([harness, path, scratch], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=GUARD)
    except subprocess.TimeoutExpired:
        return 'still running after %d s' % GUARD
    if done.returncode != 0:
        return 'status %d\n%s' % (done.returncode, done.stderr.decode(errors='replace'))
    return None


def afl_stats(directory):
    stats = {}
    path = os.path.join(directory, 'fuzzer_stats')
    if os.path.exists(path):
        for text in open(path):
            key, _, value = text.partition(':')
            stats[key.strip()] = value.strip()
    return stats


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--harness', required=True)
    parser.add_argument('--afl-harness', default='')
    parser.add_argument('--work', required=True)
    parser.add_argument('--execs', type=int, default=6000)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    corpus = os.path.join(args.work, 'corpus')
    scratch = os.path.join(args.work, 'scratch')
    subprocess.run([sys.executable, os.path.join(HERE, 'make_corpus.py'), corpus], check=True)
    harnesses = [args.harness]
    if args.afl_harness and os.path.exists(args.afl_harness):
        harnesses.append(args.afl_harness)

    findings = []
    seeds = sorted(glob.glob(os.path.join(corpus, '*')))
    for harness in harnesses:
        for seed in seeds:
            wrong = replay(harness, seed, scratch)
            if wrong:
                findings.append('%s on %s: %s' % (harness, seed, wrong))
    print('replayed %d seeds through %d harnesses' % (len(seeds), len(harnesses)))

    afl_fuzz = shutil.which('afl-fuzz')
    if len(harnesses) < 2 or afl_fuzz is None:
        print('note: no AFL++ build or no afl-fuzz here; the bounded fuzzing run is left out')
    elif not findings:
        output = os.path.join(args.work, 'afl')
        env = dict(os.environ, AFL_TMPDIR=args.work, **AFL_ENV)
        done = subprocess.run(
            [afl_fuzz, '-x', os.path.join(HERE, 'qxfuzz.dict'), '-i', corpus, '-o', output, '-s', '1', '-E', str(args.execs), '-V', '45',
             '-t', '5000', '-m', 'none', '--', args.afl_harness, '@@', scratch],
            env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        stats = afl_stats(os.path.join(output, 'default'))
        if not stats:
            tail = done.stdout.decode(errors='replace').strip().splitlines()[-5:]
            print('note: afl-fuzz could not run here (status %d); the bounded fuzzing run is left'
                  ' out:\n  %s' % (done.returncode, '\n  '.join(tail)))
        else:
            print('afl-fuzz: %s executions, %s edges of %s, %s saved crashes, %s saved hangs'
                  % (stats.get('execs_done'), stats.get('edges_found'), stats.get('total_edges'),
                     stats.get('saved_crashes'), stats.get('saved_hangs')))
            for crash in sorted(glob.glob(os.path.join(output, 'default', 'crashes', 'id:*'))):
                for harness in harnesses:
                    wrong = replay(harness, crash, scratch)
                    if wrong:
                        findings.append('%s on %s: %s' % (harness, crash, wrong))
            for hang in sorted(glob.glob(os.path.join(output, 'default', 'hangs', 'id:*'))):
                wrong = replay(args.harness, hang, scratch)
                if wrong:
                    findings.append('%s on %s: %s' % (args.harness, hang, wrong))

    for finding in findings:
        print('FINDING: ' + finding)
    return 1 if findings else 0


if __name__ == '__main__':
    sys.exit(main())
