#!/usr/bin/env python3
"""Paired rounds of fresh processes, and what they show.

    rounds.py run ROUNDS OUT COMMAND [-- COMMAND]...
    rounds.py ratio OUT A B    median of A/B per round, its 95 % interval, rounds
    rounds.py diff OUT A B     the same for A-B, in seconds
    rounds.py median OUT A     median wall time of A, in seconds

A COMMAND is NAME STATUS STDIN [VAR=VALUE]... PROGRAM [ARG]...: run with
STDIN as standard input, standard output thrown away, the environment
changed by the assignments, and it must exit with STATUS.

Every round runs every command once, forwards in even rounds and backwards
in odd ones, so a load that comes and goes falls on all of them alike and a
ratio within one round compares like with like. Each run is a fresh process
started with posix_spawn and timed from before the spawn to after the wait,
the same few microseconds of overhead for every command. OUT gets one line
per run: round, name, seconds.
"""

import math
import os
import statistics
import sys
import time

WARMUP_ROUNDS = 2
MINIMUM_ROUNDS = 40


def parse_commands(words):
    commands, current = [], []
    for word in words + ["--"]:
        if word != "--":
            current.append(word)
            continue
        name, status, stdin, *rest = current
        env = dict(os.environ)
        while rest and "=" in rest[0] and not rest[0].startswith("/"):
            key, value = rest.pop(0).split("=", 1)
            env[key] = value
        if not rest:
            sys.exit(f"rounds.py: {name}: no program to run")
        commands.append({"name": name, "status": int(status), "stdin": stdin, "env": env, "argv": rest})
        current = []
    return commands


def time_once(command, null):
    stdin = os.open(command["stdin"], os.O_RDONLY)
    try:
        start = time.perf_counter_ns()
        pid = os.posix_spawn(command["argv"][0], command["argv"], command["env"],
                             file_actions=[(os.POSIX_SPAWN_DUP2, stdin, 0), (os.POSIX_SPAWN_DUP2, null, 1)])
        _, wait_status = os.waitpid(pid, 0)
        end = time.perf_counter_ns()
    finally:
        os.close(stdin)
    status = os.waitstatus_to_exitcode(wait_status)
    if status != command["status"]:
        sys.exit(f"rounds.py: {command['name']}: exit status {status}, not {command['status']}: "
                 f"{' '.join(command['argv'])}")
    return (end - start) / 1e9


def run(rounds, out, words):
    if rounds < MINIMUM_ROUNDS:
        sys.exit(f"rounds.py: {rounds} rounds are too few for an interval worth having; at least {MINIMUM_ROUNDS}")
    commands = parse_commands(words)
    if len({command["name"] for command in commands}) != len(commands):
        sys.exit("rounds.py: each command needs a name of its own")
    null = os.open(os.devnull, os.O_WRONLY)
    with open(out, "w") as lines:
        for round_number in range(-WARMUP_ROUNDS, rounds):
            for command in commands if round_number % 2 == 0 else commands[::-1]:
                seconds = time_once(command, null)
                if round_number >= 0:
                    lines.write(f"{round_number}\t{command['name']}\t{seconds:.9f}\n")


def load(out):
    times = {}
    with open(out) as lines:
        for line in lines:
            round_number, name, seconds = line.split("\t")
            times.setdefault(name, {})[int(round_number)] = float(seconds)
    return times


def median_interval(values, confidence=0.95):
    """The median and a distribution-free interval for it from order
    statistics: the k-th smallest and the k-th largest value, k the largest
    for which the binomial tails outside them hold at most 1 - confidence."""
    values = sorted(values)
    n = len(values)
    tail, k = 0.0, 0
    while True:
        next_tail = tail + math.comb(n, k) / 2 ** n
        if 2 * next_tail > 1 - confidence:
            break
        tail, k = next_tail, k + 1
    k = max(k, 1)
    return statistics.median(values), values[k - 1], values[n - k], n


def paired(out, a, b, combine):
    times = load(out)
    rounds = sorted(times[a].keys() & times[b].keys())
    return median_interval([combine(times[a][r], times[b][r]) for r in rounds])


def main(argv):
    if len(argv) >= 4 and argv[1] == "run":
        run(int(argv[2]), argv[3], argv[4:])
    elif len(argv) == 5 and argv[1] in ("ratio", "diff"):
        combine = (lambda x, y: x / y) if argv[1] == "ratio" else (lambda x, y: x - y)
        print("%.9f %.9f %.9f %d" % paired(argv[2], argv[3], argv[4], combine))
    elif len(argv) == 4 and argv[1] == "median":
        print("%.9f" % statistics.median(load(argv[2])[argv[3]].values()))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)
