# Sourced by the install and admin tests: the group they protect with,
# named like the other tests' for this process, so that a run's sweep
# (sweep.sh) removes it if the test is stopped; each test removes it itself
# when it ends.
group=pwpt$$g

# Made by the test rather than by protect-install: tests run alongside take
# the group file's lock while they make users, and groupadd gives up at
# once while another holds it. Needs the caller's fail.
make_group() {
  tries=0
  until getent group "$group" >/dev/null || groupadd --system "$group" 2>/dev/null; do
    tries=$((tries + 1))
    [ "$tries" -lt 50 ] || fail "cannot make the group $group"
    sleep 0.1
  done
}
