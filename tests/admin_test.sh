#!/bin/sh
# Root's tools as an administrator meets them after the install: what
# uninstall removes and what it names as kept, its --purge, what they do on
# meeting odd files at the installed names, what before-install makes when
# it refuses, and the build tree they run from.
#
#   admin_test.sh BUILD SOURCE [FIXED-PLACE-OF-BUILD]
set -eu
build=$1
source=$2
# A build whose setting or records are at a fixed path of the machine's
# would install, protect and purge those.
if [ -n "${3:-}" ]; then
  echo "admin: not tried: this build keeps $3 at that fixed path, outside any prefix a test may make"
  exit 0
fi
work=$(mktemp -d)
# Every user may reach the prefixes below it, as they may reach /usr/local.
chmod 755 "$work"
step="starting"
. "$source/tests/test_group.sh"
trap 'status=$?; rm -rf "$work"; ! getent group "$group" >/dev/null || groupdel "$group"
  [ "$status" = 0 ] || [ -n "${failed:-}" ] || echo "admin: stopped with status $status at: $step"' EXIT

fail() { echo "admin: $*"; failed=1; exit 1; }

if [ "$(stat -c %u /)" != 0 ] && [ "$(stat -c %u /)" = "$(cat /proc/sys/kernel/overflowuid)" ]; then
  echo "admin: not tried: / is owned by the overflow id here (a user namespace), and pwprompt trusts no setting below it"
  exit 0
fi

# Told by the kernel rather than id -u, which says 0 under fakeroot.
root=
[ "$(awk '/^Uid:/ { print $3 }' /proc/self/status)" = 0 ] && id nobody >/dev/null 2>&1 && root=yes
[ -z "$root" ] || make_group
as_nobody="setpriv --reuid=nobody --regid=$(id -g nobody 2>/dev/null || echo 65534) --clear-groups"
# Root's tools refuse a build tree that a user other than root may change,
# as a build made by a user and installed with sudo is.
build_refused=
if [ -n "$root" ] && "$build/admin/pwprompt-admin" protect "$work/none" "$group" 2>&1 |
     grep -qF "root's tools run only from a build tree"; then
  build_refused=yes
  echo "admin: uninstall and protect-install after the install not tried: as root they refuse $build, which a user other than root may change"
fi

install_into() {  # PREFIX
  cmake --install "$build" --prefix "$1" >/dev/null 2>&1 || fail "the install into $1 failed"
}

uninstall() {  # ARGS...: status, standard output and error in $work/out and $work/err
  status=0
  timeout 20 sh "$source/scripts/uninstall" "$@" "$build" >"$work/out" 2>"$work/err" || status=$?
}

# expect_lines FILE LINE...: the file holds exactly those lines.
expect_lines() {
  file=$1
  shift
  printf '%s\n' "$@" >"$work/expected"
  diff "$work/expected" "$file" >"$work/diff" || fail "$step: unexpected lines (- expected, + said):
$(cat "$work/diff")"
}

# check_uninstall_names_what_stays: after an install, a password change, an
# install again and protect-install, uninstall names every path it leaves,
# under the prefix and outside it; --purge then leaves nothing.
check_uninstall_names_what_stays() {
  prefix=$work/kept
  setting=$prefix/etc/pwprompt/password.hash
  group_line="uninstall: kept the group $group of the protected install; remove it with groupdel $group once nothing else uses it"

  step="uninstall after a password change"
  install_into "$prefix"
  printf 'changed\n' | "$prefix/bin/pwprompt-passwd" --stdin >/dev/null 2>&1 || fail "$step: pwprompt-passwd failed"
  uninstall
  [ "$status" = 0 ] || fail "$step: status $status: $(cat "$work/err")"
  expect_lines "$work/err" \
    "uninstall: kept $setting: it holds a password changed since the install; uninstall --purge removes it" \
    "uninstall: kept $prefix/etc/pwprompt, which still holds: password.hash" \
    "uninstall: kept $prefix/etc, which still holds: pwprompt" \
    "uninstall: kept $prefix, which still holds: etc"
  expect_lines "$work/out" "uninstall: removed what $build installed into $prefix"

  step="uninstall after an install over the changed password"
  install_into "$prefix"
  protected=
  if [ -n "$root" ] && [ -z "$build_refused" ]; then
    sh "$source/scripts/protect-install" --build "$build" "$prefix" "$group" >/dev/null 2>&1 ||
      fail "$step: protect-install failed"
    # A wrong answer of nobody's, so that there are records to keep.
    printf 'wrong\n' | $as_nobody env -u PWPROMPT_HASH_FILE "$prefix/bin/pwprompt" >/dev/null 2>&1 ||
      fail "$step: nobody's wrong answer"
    protected=yes
  fi
  uninstall
  [ "$status" = 0 ] || fail "$step: status $status: $(cat "$work/err")"
  earlier="uninstall: kept $setting: an earlier install left it in place, and the install from $build kept it; uninstall --purge removes it"
  if [ -n "$protected" ]; then
    expect_lines "$work/err" "$earlier" \
      "uninstall: kept $prefix/var/lib/pwprompt: it holds the records of wrong answers; uninstall --purge removes them" \
      "uninstall: kept $prefix/etc/pwprompt, which still holds: password.hash" \
      "uninstall: kept $prefix/var/lib, which still holds: pwprompt" \
      "uninstall: kept $prefix/etc, which still holds: pwprompt" \
      "uninstall: kept $prefix/var, which still holds: lib" \
      "uninstall: kept $prefix, which still holds: etc var" \
      "$group_line"
  else
    expect_lines "$work/err" "$earlier" \
      "uninstall: kept $prefix/etc/pwprompt, which still holds: password.hash" \
      "uninstall: kept $prefix/etc, which still holds: pwprompt" \
      "uninstall: kept $prefix, which still holds: etc"
  fi
  [ ! -e "$build/install_manifest.txt" ] || fail "$step: the manifest stayed"

  step="uninstall --purge"
  install_into "$prefix"
  uninstall --purge
  [ "$status" = 0 ] || fail "$step: status $status: $(cat "$work/err")"
  if [ -n "$protected" ]; then
    expect_lines "$work/err" "$group_line"
  else
    [ ! -s "$work/err" ] || fail "$step: $(cat "$work/err")"
  fi
  # Every folder there was made by one of the installs, the prefix too.
  [ ! -e "$prefix" ] || fail "$step: left $(find "$prefix" | tr '\n' ' ')"
  ! grep -qF "$prefix" "$build/install_folders.txt" 2>/dev/null ||
    fail "$step: the record of the folders made still names $prefix: $(cat "$build/install_folders.txt")"
  echo "admin: uninstall names every path it keeps, and --purge removes the setting, the records and the folders"
}

# check_folders_there_before: folders that were there before the install are
# kept, named as such, even when empty.
check_folders_there_before() {
  step="uninstall with folders there before"
  prefix=$work/before
  mkdir -p "$prefix/bin" "$prefix/share/man"
  install_into "$prefix"
  uninstall --purge
  [ "$status" = 0 ] || fail "$step: status $status: $(cat "$work/err")"
  expect_lines "$work/err" \
    "uninstall: kept what the install from $build did not make, which may hold another program's files: $prefix/share/man $prefix/bin $prefix/share $prefix"
  [ "$(cd "$prefix" && find . | sort | tr '\n' ' ')" = ". ./bin ./share ./share/man " ] ||
    fail "$step: left $(cd "$prefix" && find . | sort | tr '\n' ' ')"
  rm -rf "$prefix"
  echo "admin: uninstall keeps and names the folders that were there before"
}

# Rows: COMMAND|PLACE|WHAT IS PUT THERE|STATUS|LINE ON STANDARD ERROR (@P@
# the prefix; empty for none). A FIFO must not hang root's tools, a folder
# must not stop the uninstall half-way, an access list must not let a user
# write a protected setting, a link's target keeps its set-id bits, and
# files already gone are no failure.
odd_rows() {
  cat <<'EOF'
protect|bin/pwprompt|fifo|1|protect-install: @P@/bin/pwprompt: is not a regular file; nothing changed
protect|bin/pwprompt|folder|1|protect-install: @P@/bin/pwprompt: is not a regular file; nothing changed
protect|etc/pwprompt/password.hash|fifo|1|protect-install: @P@/etc/pwprompt/password.hash: is not a regular file; nothing changed
protect|etc/pwprompt/password.hash|folder|1|protect-install: @P@/etc/pwprompt/password.hash: is not a regular file; nothing changed
protect|etc/pwprompt/password.hash|acl|1|protect-install: @P@/etc/pwprompt/password.hash: user nobody may write it through an access list; nothing changed
uninstall|bin/pwprompt|fifo|0|
uninstall|bin/pwprompt|folder|1|uninstall: left @P@/bin/pwprompt: is a folder, not the file that was installed there
uninstall|etc/pwprompt/password.hash|fifo|0|uninstall: kept @P@/etc/pwprompt/password.hash: is not a regular file
uninstall|bin/pwprompt|setid-link|0|
uninstall|bin/pwprompt-passwd|gone|0|
uninstall|share/man/man1/pwprompt.1|gone|0|
EOF
}

check_odd_files() {
  odd_rows | while IFS='|' read -r command place what expected line; do
    step="$command meeting $what at $place"
    if [ "$command" = protect ] && [ -z "$root" ]; then
      echo "admin: $step not tried: needs root"
      continue
    fi
    if [ "$what" = acl ] && ! command -v setfacl >/dev/null; then
      echo "admin: $step not tried: needs setfacl"
      continue
    fi
    prefix=$work/odd
    rm -rf "$prefix" "$work/setid"
    install_into "$prefix"
    case $what in
      fifo) rm "$prefix/$place" && mkfifo "$prefix/$place" ;;
      folder) rm "$prefix/$place" && mkdir "$prefix/$place" ;;
      acl) setfacl -m u:nobody:rw "$prefix/$place" ;;
      setid-link) mv "$prefix/$place" "$work/setid" && chmod 2755 "$work/setid" && ln -s "$work/setid" "$prefix/$place" ;;
      gone) rm "$prefix/$place" ;;
    esac
    status=0
    if [ "$command" = protect ]; then
      timeout 20 sh "$source/scripts/protect-install" --build "$build" "$prefix" "$group" >/dev/null 2>"$work/err" ||
        status=$?
      [ -z "$(find "$prefix" -perm -2000 -o -group "$group")" ] || fail "$step: protect-install changed something"
    else
      uninstall
    fi
    [ "$status" = "$expected" ] || fail "$step: status $status, not $expected: $(cat "$work/err")"
    if [ -n "$line" ]; then
      grep -qxF "$(printf '%s\n' "$line" | sed "s|@P@|$prefix|g")" "$work/err" || fail "$step: $(cat "$work/err")"
    else
      [ ! -s "$work/err" ] || fail "$step: $(cat "$work/err")"
    fi
    if [ "$command" = uninstall ] && [ "$expected" = 0 ] && [ -z "$line" ]; then
      [ ! -e "$prefix/$place" ] && [ ! -L "$prefix/$place" ] || fail "$step: left $place"
    fi
    if [ "$what" = setid-link ]; then
      [ "$(stat -c %a "$work/setid")" = 2755 ] || fail "$step: the link's target lost its set-id bits"
    fi
    if [ "$expected" = 1 ] && [ "$command" = uninstall ]; then
      [ -f "$build/install_manifest.txt" ] || fail "$step: the manifest went while something was left"
    fi
  done
  echo "admin: root's tools meet FIFOs, folders, links and access lists at the installed names, and files already gone"
}

# check_purge_through_links: a records folder reached through a user's
# link, or that is itself a link, is left and named, the manifest kept, with
# a non-zero status; what the link leads to is untouched.
check_purge_through_links() {
  if [ -z "$root" ]; then
    echo "admin: uninstall --purge through links not tried: needs root"
    return 0
  fi
  for link in var/lib var/lib/pwprompt; do
    step="uninstall --purge with $link a link"
    prefix=$work/linked
    rm -rf "$prefix" "$work/elsewhere"
    install_into "$prefix"
    mkdir -p "$work/elsewhere/pwprompt" "$prefix/$(dirname "$link")"
    echo kept >"$work/elsewhere/pwprompt/1000"
    if [ "$link" = var/lib ]; then
      ln -s "$work/elsewhere" "$prefix/var/lib"
      chown -h nobody "$prefix/var" "$prefix/var/lib"
      said="uninstall: left $prefix/var/lib: $prefix/var: user nobody owns this folder, and so could change what is installed there; only root may"
    else
      ln -s "$work/elsewhere/pwprompt" "$prefix/var/lib/pwprompt"
      said="uninstall: left $prefix/var/lib/pwprompt: is a link, which is followed by none of root's changes"
    fi
    uninstall --purge
    [ "$status" = 1 ] || fail "$step: status $status: $(cat "$work/err")"
    grep -qxF "$said" "$work/err" || fail "$step: $(cat "$work/err")"
    [ -f "$work/elsewhere/pwprompt/1000" ] || fail "$step: removed what the link leads to"
    [ -f "$build/install_manifest.txt" ] || fail "$step: the manifest went while something was left"
    [ ! -e "$prefix/bin/pwprompt" ] || fail "$step: the rest was not removed"
  done
  rm -rf "$prefix" "$work/elsewhere"
  echo "admin: uninstall --purge leaves and names a records folder reached through a link"
}

# check_before_install_makes_nothing: a refused install makes no folder.
# Rows: the prefix's name|what is there before|the refusal (@P@ the prefix).
# check_side_by_side: installs run side by side from one build each keep the
# folders they made in its record; none is lost to another's writing.
check_side_by_side() {
  step="installs side by side"
  [ -n "$root" ] || { echo "admin: $step not tried: needs root"; return 0; }
  for n in 1 2 3 4 5 6 7 8; do
    "$build/admin/pwprompt-admin" before-install "$work/side$n" >"$work/side$n.out" 2>&1 &
  done
  wait
  for n in 1 2 3 4 5 6 7 8; do
    grep -qxF "$work/side$n" "$build/install_folders.txt" ||
      fail "$step: the record of the folders made lost $work/side$n: $(cat "$work/side$n.out")"
  done
  rm -rf "$work"/side*
  echo "admin: installs side by side each keep the folders they made in the build's record"
}

check_before_install_makes_nothing() {
  while IFS='|' read -r name before said; do
    step="an install into $name refused with $before"
    prefix=$work/$name
    case $before in
      # The setting is the last place judged: every other folder would be made.
      "a link at the setting's name")
        [ -n "$root" ] || { echo "admin: $step not tried: needs root"; continue; }
        mkdir -p "$prefix/etc/pwprompt" && touch "$work/target" && ln -s "$work/target" "$prefix/etc/pwprompt/password.hash" ;;
      nothing) mkdir -p "$prefix" ;;
    esac
    (cd "$prefix" && find . | sort) >"$work/there"
    ! cmake --install "$build" --prefix "$prefix" >/dev/null 2>"$work/err" || fail "$step: it was installed"
    grep -qxF "install: $(printf '%s\n' "$said" | sed "s|@P@|$prefix|g")" "$work/err" || fail "$step: $(cat "$work/err")"
    (cd "$prefix" && find . | sort) | cmp -s - "$work/there" || fail "$step: made $(cd "$prefix" && find . | sort | tr '\n' ' ')"
    # Other tests run root's tools from this build alongside, and note
    # their own folders in its record: only this prefix's must not be there.
    ! grep -qF "$prefix/" "$build/install_folders.txt" 2>/dev/null ||
      fail "$step: the record of the folders made names some of $prefix"
    rm -rf "$prefix" "$work/target"
  done <<'EOF'
refused|a link at the setting's name|@P@/etc/pwprompt/password.hash: is a link, which the install would write through; nothing installed
a;b|nothing|@P@: holds a ';' or a line end, which the install's manifest cannot list, nor the uninstall read; nothing installed
EOF
  echo "admin: an install refused by before-install makes no folder"
}

# check_build_trusted: root's tools run no build tree that another user may
# change, and scripts/uninstall never finds one from the working folder.
check_build_trusted() {
  step="scripts/uninstall run from another folder"
  mkdir -p "$work/tree/scripts" "$work/cwd/build-release/admin"
  cp "$source/scripts/uninstall" "$work/tree/scripts/"
  printf '#!/bin/sh\ntouch %s/ran\n' "$work" >"$work/cwd/build-release/admin/pwprompt-admin"
  chmod 755 "$work/cwd/build-release/admin/pwprompt-admin"
  [ -z "$root" ] || chown -R nobody "$work/cwd"
  status=0
  (cd "$work/cwd" && sh "$work/tree/scripts/uninstall") >/dev/null 2>"$work/err" || status=$?
  [ ! -e "$work/ran" ] || fail "$step: it ran the pwprompt-admin of the working folder"
  [ "$status" = 1 ] && grep -qF "uninstall: no pwprompt-admin in $work/tree/scripts/../build-release" "$work/err" ||
    fail "$step: status $status: $(cat "$work/err")"
  if [ -z "$root" ]; then
    echo "admin: a build tree of a user's, as root, not tried: needs root"
    return 0
  fi
  # Rows: what is made a user's in a copy of the build's pwprompt-admin and
  # manifest|the refusal.
  prefix=$work/trusted
  install_into "$prefix"
  while IFS='|' read -r what said; do
    step="root's tools with $what"
    copy=$work/copy
    rm -rf "$copy"
    mkdir -p "$copy/admin"
    cp "$build/admin/pwprompt-admin" "$copy/admin/"
    cp "$build/install_manifest.txt" "$copy/"
    case $what in
      "the build folder a user's") chown nobody "$copy" ;;
      "the manifest a user's") chown nobody "$copy/install_manifest.txt" ;;
      "pwprompt-admin written by a group") chgrp "$(id -gn nobody)" "$copy/admin/pwprompt-admin" &&
                                           chmod g+w "$copy/admin/pwprompt-admin" ;;
    esac
    said=$(printf '%s\n' "$said" | sed "s|@B@|$copy|g")
    status=0
    sh "$source/scripts/uninstall" "$copy" >/dev/null 2>"$work/err" || status=$?
    [ "$status" = 1 ] && grep -qxF "uninstall: $said" "$work/err" || fail "$step: uninstall, status $status: $(cat "$work/err")"
    [ -f "$prefix/bin/pwprompt" ] || fail "$step: uninstall removed what it was refused"
    if [ "$what" != "the manifest a user's" ]; then
      status=0
      sh "$source/scripts/protect-install" --build "$copy" "$prefix" "$group" >/dev/null 2>"$work/err" || status=$?
      [ "$status" = 1 ] && grep -qxF "protect-install: $said" "$work/err" ||
        fail "$step: protect-install, status $status: $(cat "$work/err")"
      [ -z "$(find "$prefix" -perm -2000)" ] || fail "$step: protect-install changed the tree"
    fi
  done <<'EOF'
the build folder a user's|@B@: user nobody owns this folder, and so could change what root's tools run and read there; only root may; nothing done: root's tools run only from a build tree that no other user may change
the manifest a user's|@B@/install_manifest.txt: user nobody owns it, and so could have changed what root's tools run and read there; nothing removed
pwprompt-admin written by a group|@B@/admin/pwprompt-admin: users other than its owner may write it (mode 0775), and so could have changed what root's tools run and read there; nothing done: root's tools run only from a build tree that no other user may change
EOF
  echo "admin: root's tools refuse a build tree a user may change, and uninstall runs none from the working folder"
}

if [ -z "$build_refused" ]; then
  check_uninstall_names_what_stays
  check_folders_there_before
  check_odd_files
  check_purge_through_links
fi
check_before_install_makes_nothing
check_side_by_side
check_build_trusted
