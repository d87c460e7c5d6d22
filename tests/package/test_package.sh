#!/usr/bin/env bash
# Builds the Debian package and checks it as a user would get it: the control
# fields, the files it installs (the same as `cmake --install` with DESTDIR),
# stripped binaries whose debug information is in the debug-symbols package,
# the installed program and its on-demand modules, the manual pages, bash
# completion in an interactive bash, and lintian's verdict (when installed).
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
tmux_socket="vantler-package-$$"
cleanup() {
  tmux -L "$tmux_socket" kill-server 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The package.
(cd "$build" && cpack -G DEB -B "$work/pkg" >/dev/null) || fail "cpack"
deb=$(ls "$work"/pkg/vantler_*.deb)
dpkg-deb -I "$deb" >"$work/info"
grep -q '^ Package: vantler$' "$work/info" || fail "package name"
grep -q '^ Version: 1.0.19$' "$work/info" || fail "version"
grep -q '^ Depends: .*libcurl4' "$work/info" || fail "Depends lacks libcurl4: $(grep Depends "$work/info")"
# The token store speaks D-Bus itself: no D-Bus library to depend on.
! grep -q '^ Depends: .*libsystemd0' "$work/info" || fail "Depends names libsystemd0"
grep -q '^ Recommends: gnome-keyring | keepassxc, xdg-utils$' "$work/info" || fail "Recommends"

# (Outputs are read whole before matching: with pipefail, grep -q closing the
# pipe early would fail the writer.)
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t)
! grep -Eq '(postinst|postrm)$' <<<"$control" || fail "maintainer scripts in the package: $control"

root="$work/root"
dpkg -x "$deb" "$root"
bin="$root/usr/bin/vantler"
[ -x "$bin" ] || fail "no /usr/bin/vantler in the package"
doc="$root/usr/share/doc/vantler"
[ -f "$doc/copyright" ] || fail "no copyright file"
head -n1 "$doc/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' \
  || fail "copyright file is not machine-readable"
changelog=$(zcat "$doc/changelog.gz")
grep -q '^vantler (1.0.19) ' <<<"${changelog%%$'\n'*}" || fail "changelog does not start at 1.0.19"

# Stripped binaries; the debug-symbols package holds each one's debug
# information under its build id.
dbgsym=$(ls "$work"/pkg/vantler-dbgsym_*.ddeb)
dpkg-deb -I "$dbgsym" >"$work/dbg-info"
grep -q '^ Depends: vantler (= 1.0.19)$' "$work/dbg-info" || fail "dbgsym Depends"
dpkg -x "$dbgsym" "$work/dbg"
elves=("$bin" "$root"/usr/lib/vantler/*.so)
[ ${#elves[@]} -eq 2 ] || fail "expected the program and its one module: ${elves[*]}"
for elf in "${elves[@]}"; do
  [[ $(file "$elf") == *", stripped"* ]] || fail "not stripped: $elf"
  id=$(readelf -n "$elf" | sed -n 's/.*Build ID: \([0-9a-f]*\)/\1/p')
  [ -n "$id" ] || fail "no build id in $elf"
  debug="$work/dbg/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug"
  [ -f "$debug" ] || fail "no debug file for $elf ($id)"
  [[ $(readelf -S "$debug" 2>/dev/null) == *.debug_info* ]] || fail "no DWARF in $debug"
done

# The same files through cmake --install with DESTDIR.
DESTDIR="$work/staged" cmake --install "$build" --prefix /usr >/dev/null
diff <(cd "$root" && find . -type f | sort) <(cd "$work/staged" && find . -type f | sort) \
  || fail "make install and the package lay out different files"
for f in usr/share/bash-completion/completions/vantler usr/share/zsh/vendor-completions/_vantler \
         usr/share/fish/vendor_completions.d/vantler.fish usr/share/man/man1/vantler.1.gz \
         usr/share/man/man1/vantler-ask.1.gz; do
  [ -f "$root/$f" ] || fail "missing $f"
done
! grep -rq "$build" "$root" || fail "a path of the build tree is baked into the package"

# The installed program runs and finds its module in the installed layout:
# the chat's start gets past the module check to the sign-in (stopped after
# its first lines; no browser on PATH), and names the installed folder when
# the module is missing.
[ "$("$bin" --version)" = "vantler version 1.0.19" ] || fail "--version"
home="$work/home"
mkdir -p "$home" "$work/empty-path"
chat_start() {
  timeout 3 env HOME="$home" PATH="$work/empty-path" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus" "$bin" 2>&1 || true
}
started=$(chat_start)
grep -q '^尚未登录,正在启动登录流程…$' <<<"$started" || fail "the chat did not start: $started"
mv "$root/usr/lib/vantler" "$work/moved-modules"
missing=$(chat_start)
mv "$work/moved-modules" "$root/usr/lib/vantler"
grep -q "^module vantler-client.so not found in $root/usr/bin, $root/usr/bin/../lib/vantler: reinstall vantler$" \
  <<<"$missing" || fail "a missing module is not reported: $missing"

# Manual pages: groff finds nothing to warn about; man renders them.
for page in "$build"/man/*.1; do
  warnings=$(groff -ww -z -Tutf8 -man "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff warnings in $page: $warnings"
done
MANWIDTH=80 man -l "$root/usr/share/man/man1/vantler.1.gz" 2>/dev/null | grep -q 'balance' \
  || fail "man vantler does not list the commands"

# bash completion of "vantler ba" + TAB in an interactive bash, the way a user
# gets it: bash-completion loads the script from the installed data folder.
tmux -L "$tmux_socket" new-session -d -x 120 -y 20 \
  env -i HOME="$home" TERM=xterm PATH="$root/usr/bin:/usr/bin:/bin" \
  XDG_DATA_DIRS="$root/usr/share:/usr/share" bash --norc --noprofile -i
tmux -L "$tmux_socket" send-keys "source /usr/share/bash-completion/bash_completion" Enter
sleep 0.5
tmux -L "$tmux_socket" send-keys "vantler bal" Tab
for _ in $(seq 50); do
  tmux -L "$tmux_socket" capture-pane -p | grep -q 'vantler balance' && break
  sleep 0.1
done
tmux -L "$tmux_socket" capture-pane -p | grep -q 'vantler balance' \
  || fail "bash did not complete 'vantler bal': $(tmux -L "$tmux_socket" capture-pane -p)"

# Debian's package checker: no error and no warning. Pedantic and info tags
# are shown, not counted.
if command -v lintian >/dev/null; then
  report=$(lintian --display-info --display-experimental --pedantic "$deb" 2>&1 | grep -v 'running with root privileges' || true)
  [ -z "$report" ] || echo "$report"
  ! echo "$report" | grep -Eq '^[EW]: ' || fail "lintian reports errors or warnings"
else
  echo "lintian is not installed: the package's lintian check is skipped"
fi

echo "package checks passed"
