#!/bin/sh
# Installs pwprompt in both layouts it knows:
#  - relocatable: everything under one prefix, the setting in the prefix's
#    etc folder, found from the program's own tree wherever that is moved;
#  - fixed: a /usr install whose setting lives at one absolute path in /etc,
#    compiled in, where a package manager keeps it as a configuration file.
# One layout is the build under test; the other is configured here as a
# second, small build of the same source, which also shows that a
# reconfigure keeps a setting changed in the build tree.
#
#   install_test.sh BUILD SOURCE [FIXED-SETTING-OF-BUILD]
set -eu
build=$1
source=$2
fixed=${3:-}
work=$(mktemp -d)
# A command that stops the script under set -e, one inside $(...) included,
# is named by the step it stopped.
step="starting"
. "$source/tests/test_group.sh"
trap 'status=$?; rm -rf "$work"; ! getent group "$group" >/dev/null || groupdel "$group"
  [ "$status" = 0 ] || [ -n "${failed:-}" ] || echo "install: stopped with status $status at: $step"' EXIT

fail() { echo "install: $*"; failed=1; exit 1; }

# As the other tests decide: owners a user namespace does not map show as
# the overflow id, and may be anyone outside it, so no setting is trusted.
if [ "$(stat -c %u /)" != 0 ] && [ "$(stat -c %u /)" = "$(cat /proc/sys/kernel/overflowuid)" ]; then
  echo "install: not tried: / is owned by the overflow id here (a user namespace), and pwprompt trusts no setting below it"
  exit 0
fi

# The password of the setting delivered in etc/password.hash.
delivered=$(cat "$source/tests/delivered_password.txt")

accepted="Please enter your pwd >> successful!
Press any key to continue . . . "

# judge PROGRAM WORD SETTING: the dialogue's output for WORD; SETTING empty
# for the program's own choice of setting.
judge() {
  if [ -n "$3" ]; then
    printf '%s\n' "$2" | PWPROMPT_HASH_FILE=$3 "$1" 2>&1
  else
    printf '%s\n' "$2" | env -u PWPROMPT_HASH_FILE "$1" 2>&1
  fi
}

expect_files() {
  root=$1
  shift
  for file in "$@"; do
    [ -f "$root/$file" ] || fail "not installed: $file"
  done
}

# expect_man_pages_name MAN-FOLDER PATH: each page names PATH, as roff
# spells it, with its version and nothing left unfilled.
expect_man_pages_name() {
  spelt=$(printf '%s' "$2" | sed 's/-/\\-/g')
  for page in "$1"/man1/pwprompt.1 "$1"/man1/pwprompt-passwd.1 "$1"/man8/pwprompt-admin.8; do
    grep -qF "$spelt" "$page" || fail "$page does not name $2"
    grep -q '"pwprompt [0-9][0-9.]*"' "$page" || fail "$page has no version"
    ! grep -q '@[A-Z_]*@' "$page" || fail "$page has an unfilled placeholder"
  done
}

# change_and_reinstall PASSWD SETTING-ENV INSTALL-COMMAND...: a password
# changed after the install survives the next install.
change_and_reinstall() {
  passwd=$1 named=$2
  shift 2
  step="a password changed, then: $*"
  printf 'changed\n' | PWPROMPT_HASH_FILE=$named "$passwd" --stdin >/dev/null || fail "pwprompt-passwd failed"
  before=$(cat "$setting")
  "$@" >/dev/null
  [ "$(cat "$setting")" = "$before" ] || fail "a reinstall replaced the changed setting $setting"
}

check_relocatable() {  # BUILD
  step="the relocatable layout installed from $1"
  prefix=$work/prefix
  # Under root's umask 077 too, every user may reach the programs.
  (umask 077 && cmake --install "$1" --prefix "$prefix" >/dev/null 2>"$work/install.err")
  if [ "$(id -u)" = 0 ]; then
    [ "$(stat -c %a "$prefix/bin")" = 755 ] && [ "$(stat -c %a "$prefix/etc/pwprompt")" = 755 ] ||
      fail "an install under umask 077 made folders $(stat -c %a "$prefix/bin") and $(stat -c %a "$prefix/etc/pwprompt")"
  fi
  grep -qxF "install: $prefix/etc/pwprompt/password.hash still accepts the published password; set one of your own with $([ "$(id -u)" = 0 ] && echo 'sudo ')$prefix/bin/pwprompt-passwd" "$work/install.err" ||
    fail "the install did not name the published password: $(cat "$work/install.err")"
  expect_files "$prefix" bin/pwprompt bin/pwprompt-passwd libexec/pwprompt/pause etc/pwprompt/password.hash \
    share/man/man1/pwprompt.1 share/man/man1/pwprompt-passwd.1 share/man/man8/pwprompt-admin.8
  # The pages name the places of this install, not of the prefix configured.
  expect_man_pages_name "$prefix/share/man" "$prefix/etc/pwprompt/password.hash"
  expect_man_pages_name "$prefix/share/man" "$prefix/var/lib/pwprompt"
  "$prefix/bin/pwprompt-passwd" --help | grep -q 'etc/pwprompt/password.hash in its own tree' ||
    fail "pwprompt-passwd --help does not name the setting in its own tree"

  # The tree moved elsewhere still finds its setting and its pause.
  step="the relocatable layout moved"
  mv "$prefix" "$work/moved"
  prefix=$work/moved
  out=$(judge "$prefix/bin/pwprompt" "$delivered" "") || fail "the relocated program, status $?: $out"
  [ "$out" = "$accepted" ] || fail "the relocated program: $out"

  setting=$prefix/etc/pwprompt/password.hash
  change_and_reinstall "$prefix/bin/pwprompt-passwd" "" cmake --install "$1" --prefix "$prefix"
  cmake --install "$1" --prefix "$prefix" 2>&1 >/dev/null | grep -q 'published password' &&
    fail "an install over a changed password still named the published one"
  out=$(judge "$prefix/bin/pwprompt" changed "") || fail "the changed password in the own tree, status $?: $out"
  [ "$out" = "$accepted" ] || fail "the changed password in the own tree: $out"
  echo "install: relocatable layout complete and movable, setting kept"
  # Run by root, root's tools refuse a build tree that another user may
  # change, as one is that a user builds and then tests with sudo.
  if [ "$(id -u)" = 0 ] && "$1/admin/pwprompt-admin" protect "$work/none" "$group" 2>&1 |
       grep -qF "root's tools run only from a build tree"; then
    echo "install: protect-install and uninstall not tried: they refuse $1, which a user other than root may change"
    return 0
  fi
  check_protected "$1" "$prefix" && check_reinstalled "$1" "$prefix" && check_reinstall_through_a_link "$1" "$prefix"
  check_uninstall_through_a_link "$1" "$prefix"
  check_uninstall "$1" "$prefix"
}

# A user's folder and link, for root's tools to meet: prints the folder.
users_folder() {
  # Root as the kernel has it: under fakeroot id -u says 0, and chown
  # seems to work but changes nothing.
  id nobody >/dev/null 2>&1 && [ "$(awk '/^Uid:/ { print $2 }' /proc/self/status)" = 0 ] || return 1
  mkdir -p "$work/theirs"
  chown nobody "$work/theirs" 2>/dev/null || return 1
  echo "$work/theirs"
}

# check_reinstall_through_a_link BUILD PROTECTED-PREFIX: root's install
# into a prefix of a user's, whose bin is the user's link to the protected
# tree's bin, is refused before anything is copied, and the protected tree
# keeps its setgid program.
check_reinstall_through_a_link() {
  theirs=$(users_folder) || { echo "install: the install through a user's link not tried: needs root and nobody"; return 0; }
  step="root's install through a user's link"
  mkdir -p "$theirs/prefix"
  ln -s "$2/bin" "$theirs/prefix/bin"
  chown -h nobody "$theirs/prefix" "$theirs/prefix/bin"
  before=$(stat -c '%a %Y' "$2/bin/pwprompt")
  ! cmake --install "$1" --prefix "$theirs/prefix" >/dev/null 2>"$work/linked.err" ||
    fail "root's install into a user's prefix was not refused"
  grep -qF "install: $theirs: user nobody owns this folder" "$work/linked.err" ||
    fail "the refused install did not name the user's folder: $(cat "$work/linked.err")"
  [ "$(stat -c '%a %Y' "$2/bin/pwprompt")" = "$before" ] || fail "the install changed the protected tree through a link"
  rm -rf "$theirs"
  echo "install: root's install refuses a prefix a user may change, before anything is copied"
}

# check_uninstall_through_a_link BUILD PREFIX: with the tree's var a
# user's, and var/lib their link to another folder, uninstall leaves that
# folder and names it, and keeps the manifest.
check_uninstall_through_a_link() {
  users_folder >/dev/null || { echo "install: uninstall through a user's link not tried: needs root and nobody"; return 0; }
  step="uninstall through a user's link"
  mkdir -p "$work/elsewhere-records/pwprompt"
  echo kept >"$work/elsewhere-records/pwprompt/1000"
  rm -rf "$2/var/lib"
  ln -s "$work/elsewhere-records" "$2/var/lib"
  chown -h nobody "$2/var" "$2/var/lib"
  ! sh "$source/scripts/uninstall" "$1" >/dev/null 2>"$work/uninstall.err" || fail "uninstall through a user's link succeeded"
  [ -f "$work/elsewhere-records/pwprompt/1000" ] || fail "uninstall removed another folder through a user's link"
  grep -qF "uninstall: left $2/var/lib: $2/var: user nobody owns this folder" "$work/uninstall.err" ||
    fail "uninstall did not name what it left: $(cat "$work/uninstall.err")"
  [ -f "$1/install_manifest.txt" ] || fail "uninstall removed the manifest while something was left"
  rm -rf "$2/var" "$work/elsewhere-records"
  # What that uninstall removed is back, for the next check's.
  cmake --install "$1" --prefix "$2" >/dev/null 2>&1
  echo "install: uninstall leaves and names what a user's link leads to"
}

# check_uninstall BUILD PREFIX: scripts/uninstall removes what the last
# install wrote, folders included, keeps the setting that install kept and
# says so, and leaves no privileged program behind under another name.
check_uninstall() {
  step="scripts/uninstall"
  ln "$2/bin/pwprompt" "$work/kept-link"
  sh "$source/scripts/uninstall" "$1" >/dev/null 2>"$work/uninstall.err" ||
    fail "uninstall failed: $(cat "$work/uninstall.err")"
  for gone in bin/pwprompt bin/pwprompt-passwd libexec/pwprompt share/man/man1/pwprompt.1 \
              share/man/man1/pwprompt-passwd.1 share/man/man8/pwprompt-admin.8; do
    [ ! -e "$2/$gone" ] || fail "uninstall left $gone"
  done
  [ ! -e "$1/install_manifest.txt" ] || fail "uninstall left the manifest"
  [ -f "$setting" ] || fail "uninstall removed the setting an earlier install kept"
  grep -qF "kept $2/etc/pwprompt, which still holds: password.hash" "$work/uninstall.err" ||
    fail "uninstall did not name the setting it kept: $(cat "$work/uninstall.err")"
  [ "$(stat -c %a "$work/kept-link")" = 755 ] || fail "a hard link to the program kept its set-id bits"
  echo "install: uninstall removes the install and its folders and names the setting it keeps"
}

# check_protected BUILD PREFIX: scripts/protect-install gives the setting to
# a group that another user is not in, and that user is still judged by it.
check_protected() {
  build_of=$1
  shift
  # Tried, and told by the kernel rather than the user id: under fakeroot or
  # in a user namespace root cannot become another user.
  if ! id nobody >/dev/null 2>&1 ||
     [ "$(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups \
          awk '/^Uid:/ { print $2 }' /proc/self/status 2>/dev/null)" != "$(id -u nobody)" ]; then
    echo "install: protect-install not tried: needs to run a program as the user nobody"
    return 0
  fi
  if findmnt -n -o OPTIONS -T "$1" | tr ',' '\n' | grep -qx nosuid; then
    echo "install: protect-install not tried: $1 is on a nosuid mount"
    return 0
  fi
  step="scripts/protect-install"
  make_group
  chmod 755 "$work"
  # Under root's umask 077, the folders it makes are still open to users.
  (umask 077 && sh "$source/scripts/protect-install" --build "$build_of" "$1" "$group" >/dev/null) ||
    fail "protect-install failed"
  [ "$(stat -c %a "$1/var")" = 755 ] && [ "$(stat -c %a "$1/var/lib")" = 755 ] ||
    fail "protect-install under umask 077 made var $(stat -c %a "$1/var") and var/lib $(stat -c %a "$1/var/lib")"
  [ "$(stat -c '%U %G %a' "$1/bin/pwprompt")" = "root $group 2755" ] || fail "protect-install: bin/pwprompt"
  [ "$(stat -c '%U %G %a' "$setting")" = "root $group 640" ] || fail "protect-install: the setting"
  [ "$(stat -c '%U %G %a' "$1/var/lib/pwprompt")" = "root $group 2770" ] ||
    fail "protect-install: the records' folder"
  as_nobody="setpriv --reuid=nobody --regid=$(id -g nobody) --clear-groups"
  ! $as_nobody cat "$setting" >/dev/null 2>&1 || fail "nobody reads the protected setting"
  out=$(printf 'changed\n' | $as_nobody env -u PWPROMPT_HASH_FILE "$1/bin/pwprompt" 2>&1) ||
    fail "nobody, with the protected install, status $?: $out"
  [ "$out" = "$accepted" ] || fail "nobody, with the protected install: $out"
  echo "install: protect-install keeps the setting from other users, who are still judged by it"
}

# check_reinstalled BUILD PREFIX: installing again over the protected tree
# protects it again, and the old program, kept by a hard link, is no longer
# setgid.
check_reinstalled() {
  [ "$(stat -c %a "$2/bin/pwprompt")" = 2755 ] || return 0
  step="reinstall over a protected tree"
  ln "$2/bin/pwprompt" "$work/kept"
  touch "$1/bin/pwprompt"
  cmake --install "$1" --prefix "$2" >/dev/null || fail "cmake --install over the protected tree failed"
  [ "$(stat -c '%U %G %a' "$2/bin/pwprompt")" = "root $group 2755" ] || fail "the reinstall left bin/pwprompt unprotected"
  [ "$(stat -c %a "$work/kept")" = 755 ] || fail "the replaced program is still set-id: $(stat -c %a "$work/kept")"
  out=$(printf 'changed\n' | $as_nobody env -u PWPROMPT_HASH_FILE "$2/bin/pwprompt" 2>&1) ||
    fail "nobody, after the reinstall, status $?: $out"
  rm "$work/kept"
  echo "install: a reinstall protects the tree again and leaves no setgid program behind"

  # A link at the program's name, to a set-id file elsewhere: the install
  # would write through it, and refuses; the file keeps its bits.
  step="reinstall over a link at bin/pwprompt"
  mv "$2/bin/pwprompt" "$work/elsewhere"
  ln -s "$work/elsewhere" "$2/bin/pwprompt"
  ! cmake --install "$1" --prefix "$2" >/dev/null 2>"$work/link.err" || fail "an install through a link at bin/pwprompt"
  grep -qxF "install: $2/bin/pwprompt: is a link, which the install would write through; nothing installed" "$work/link.err" ||
    fail "the install through a link did not name it: $(cat "$work/link.err")"
  [ "$(stat -c %a "$work/elsewhere")" = 2755 ] || fail "the install changed what a link at bin/pwprompt leads to"
  rm "$2/bin/pwprompt"
  mv "$work/elsewhere" "$2/bin/pwprompt"

  # A setting of root's own group is not one that was protected: the
  # reinstall gives nothing to root's group.
  step="reinstall over a root:root 0640 setting"
  chgrp root "$setting"
  cmake --install "$1" --prefix "$2" >/dev/null 2>&1 || fail "the reinstall over a root:root setting failed"
  [ "$(stat -c '%U %G %a' "$setting")" = "root root 640" ] && [ "$(stat -c %a "$2/bin/pwprompt")" = 755 ] ||
    fail "the reinstall protected a root:root setting: $(stat -c '%U %G %a' "$setting") $(stat -c %a "$2/bin/pwprompt")"
  chgrp "$group" "$setting"
  cmake --install "$1" --prefix "$2" >/dev/null 2>&1 || fail "the reinstall over the protected tree failed"
}

check_fixed() {  # BUILD FIXED-SETTING
  step="the /usr layout installed from $1"
  stage=$work/stage
  DESTDIR=$stage cmake --install "$1" >/dev/null
  prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:[A-Z]*=//p' "$1/CMakeCache.txt")
  setting=$stage$2
  expect_files "$stage" "$prefix/bin/pwprompt" "$prefix/bin/pwprompt-passwd" "$prefix/libexec/pwprompt/pause" \
    "$2" "$prefix/share/man/man1/pwprompt.1" "$prefix/share/man/man1/pwprompt-passwd.1" \
    "$prefix/share/man/man8/pwprompt-admin.8"
  [ ! -e "$stage$prefix/etc" ] || fail "a configuration folder inside $prefix"
  expect_man_pages_name "$stage$prefix/share/man" "$2"
  "$stage$prefix/bin/pwprompt-passwd" --help | grep -qF "else
$2." || fail "pwprompt-passwd --help does not name $2"

  # The staged program, told where its setting is staged, accepts the
  # delivered password and runs its pause.
  out=$(judge "$stage$prefix/bin/pwprompt" "$delivered" "$setting") || fail "the staged program, status $?: $out"
  [ "$out" = "$accepted" ] || fail "the staged program: $out"
  # Left to itself, it reads the path compiled in, not its tree's setting.
  if [ -e "$2" ]; then
    echo "install: $2 exists on this machine; the program's own lookup was not tried"
  else
    out=$(judge "$stage$prefix/bin/pwprompt" "$delivered" "") && status=0 || status=$?
    [ "$status" = 1 ] && [ "$out" = "pwprompt: $2: No such file or directory; set one with pwprompt-passwd, or name one in PWPROMPT_HASH_FILE" ] ||
      fail "the staged program, left to itself, gave status $status: $out"
  fi

  change_and_reinstall "$stage$prefix/bin/pwprompt-passwd" "$setting" env DESTDIR="$stage" cmake --install "$1"
  echo "install: /usr layout with $2 complete, setting kept"
}

# second_build ARGS...: the other layout's build, programs only.
second_build() {
  step="the second build, configured with $*"
  other=$work/other
  cmake -S "$source" -B "$other" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null
  tree_setting=$other/etc/pwprompt/password.hash
  printf 'edited\n' >"$tree_setting"
  cmake "$other" >/dev/null
  [ "$(cat "$tree_setting")" = edited ] || fail "a reconfigure replaced the build tree's setting"
  rm "$tree_setting"
  cmake "$other" >/dev/null
  cmp -s "$tree_setting" "$source/etc/password.hash" || fail "a reconfigure did not restore the delivered setting"
  step="the second build, built"
  cmake --build "$other" -j 4 >/dev/null
}

if [ -n "$fixed" ]; then
  check_fixed "$build" "$fixed"
  second_build -DCMAKE_INSTALL_PREFIX=/usr/local -DCMAKE_INSTALL_SYSCONFDIR=etc
  check_relocatable "$other"
else
  check_relocatable "$build"
  second_build -DCMAKE_INSTALL_PREFIX=/usr
  check_fixed "$other" /etc/pwprompt/password.hash
fi
echo "install: a reconfigure keeps the build tree's setting"
