#!/bin/sh
# Installs the build tree into a fresh prefix twice: the layout is complete,
# the installed program works, and a second install keeps the setting.
set -eu
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null
for file in bin/pwprompt bin/pwprompt-passwd libexec/pwprompt/pause etc/pwprompt/password.hash \
            share/man/man1/pwprompt.1 share/man/man1/pwprompt-passwd.1; do
  [ -e "$prefix/$file" ] || { echo "not installed: $file"; exit 1; }
done

out=$(printf '583104\n' | PWPROMPT_HASH_FILE= "$prefix/bin/pwprompt")
[ "$out" = "Please enter your pwd >> successful!
Press any key to continue . . . " ] || { echo "unexpected: $out"; exit 1; }

printf 'changed\n' | PWPROMPT_HASH_FILE= "$prefix/bin/pwprompt-passwd" --stdin >/dev/null
before=$(cat "$prefix/etc/pwprompt/password.hash")
cmake --install "$build" --prefix "$prefix" >/dev/null
[ "$(cat "$prefix/etc/pwprompt/password.hash")" = "$before" ] || { echo "setting replaced"; exit 1; }
echo "install: layout complete, setting kept"
