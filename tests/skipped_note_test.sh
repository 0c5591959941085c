#!/bin/sh
# The last lines of a test run, made by skipped_note.cmake from the reasons
# that skipped tests leave: what an ordinary user's run says and what
# root's says, for the same reasons.
#
#   skipped_note_test.sh NOTE-SCRIPT
set -eu
note=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "skipped note: $*"; exit 1; }

# Three want root, in both of the words such reasons use; three others,
# one holding a semicolon, which a CMake list would split.
i=0
for reason in "needs root, to make users" "needs root, to make users" "this user may not read it" \
              "the Windows build's own code; run under Wine" "the Windows build's own code; run under Wine" \
              "argon2 command not installed"; do
  i=$((i + 1))
  printf '%s\n' "$reason" >"$work/skip-T$i"
done
chmod -R a+rX "$work"

said() {  # COMMAND-PREFIX...: the note's lines, run by whoever the prefix makes
  "$@" cmake "-Dskips=$work" "-Das_root=sudo ctest -j 4" -Dstep=after -P "$note" 2>&1
}

user="3 tests were skipped because they need root; to run them too: sudo ctest -j 4
3 more were skipped for other reasons: 2 (the Windows build's own code; run under Wine), 1 (argon2 command not installed)"
# Most first, and as many in the order of their words.
root="6 tests were skipped: 2 (needs root, to make users), 2 (the Windows build's own code; run under Wine), 1 (argon2 command not installed), 1 (this user may not read it)"

if [ "$(id -u)" = 0 ]; then
  got=$(said env)
  [ "$got" = "$root" ] || fail "root's run said: $got"
  id nobody >/dev/null 2>&1 || { echo "skipped note: an ordinary user's run not tried: no user nobody"; exit 0; }
  got=$(said setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups)
else
  got=$(said env)
fi
[ "$got" = "$user" ] || fail "an ordinary user's run said: $got"

rm "$work"/skip-*
[ -z "$(said env)" ] || fail "a run with nothing skipped said: $(said env)"
echo "skipped note: root's run and an ordinary user's name what was skipped and why"
