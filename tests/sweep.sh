#!/bin/sh
# Removes the accounts and groups that test processes made and left behind
# when they were stopped (a timeout, a signal) before they could remove
# them: those named pwpt<pid>u<n>, pwpt<pid>p and pwpt<pid>g[<n>] whose process
# <pid> has ended. Those of test processes still running, as in a parallel
# run, are kept. Run at the start and the end of every run.
set -eu

# Only a process that may change the account files has anything to sweep;
# under fakeroot, id -u says 0 to a user who may not.
[ -w /etc/passwd ] && [ -w /etc/group ] || exit 0

sweep() {  # DATABASE REMOVER
  getent "$1" | cut -d: -f1 | grep -E '^pwpt[0-9]+(u[0-9]+|p|g[0-9]*)$' | while read -r name; do
    pid=${name#pwpt}
    pid=${pid%%[!0-9]*}
    [ ! -d "/proc/$pid" ] || continue
    # The account files may be locked by a test running alongside for a
    # moment, and another run's sweep may remove the entry first.
    tries=50
    until "$2" "$name" >/dev/null 2>&1 || ! getent "$1" "$name" >/dev/null; do
      tries=$((tries - 1))
      [ "$tries" -gt 0 ] || { echo "sweep: could not remove the $1 entry $name"; exit 1; }
      sleep 0.1
    done
    echo "sweep: removed the $1 entry $name, left by the ended test process $pid"
  done
}
sweep passwd userdel
sweep group groupdel
