#!/usr/bin/env bash
# The installed tree, checked from the outside: `cmake --install` into a fresh prefix puts every
# file where it belongs, the desktop entry validates, the manual pages name every option the
# programs say they take, and the installed programs run from another folder, finding their
# examples and font by themselves (a headless run on the simulated subject included).
# Usage: install_test.sh BUILD_DIR
set -uo pipefail
build=${1:?usage: install_test.sh BUILD_DIR}
work=$(mktemp -d "${TMPDIR:-/tmp}/kedro-install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

if ! cmake --install "$build" --prefix "$prefix" > "$work/install.log" 2>&1; then
  cat "$work/install.log" >&2
  echo "FAIL: cmake --install" >&2
  exit 1
fi

# Every file in its place; the programs executable.
for f in bin/kedro bin/kedrotool; do
  [ -x "$prefix/$f" ] || fail "$f is not an installed program"
done
for f in share/kedro/demo.ini share/kedro/clicks.lst share/kedro/tonebursts.lst share/kedro/tone1k.ils \
         share/man/man1/kedro.1 share/man/man1/kedrotool.1 share/applications/kedro.desktop \
         share/icons/hicolor/scalable/apps/kedro.svg share/doc/kedro/README.md; do
  [ -f "$prefix/$f" ] || fail "$f is missing"
done
cmp -s "$prefix/share/kedro/demo.ini" "$(dirname "$0")/../../examples/demo.ini" || fail "share/kedro/demo.ini is not examples/demo.ini"

# The desktop entry: valid, and what it starts is a program that is installed.
if command -v desktop-file-validate > /dev/null; then
  desktop-file-validate "$prefix/share/applications/kedro.desktop" || fail "kedro.desktop does not validate"
else
  fail "desktop-file-validate is missing (scripts/deps.sh installs desktop-file-utils)"
fi
while IFS= read -r exec_line; do
  prog=${exec_line#Exec=}
  prog=${prog%% *}
  [ -x "$prefix/bin/$prog" ] || fail "the desktop entry starts '$prog', which is not installed"
done < <(grep '^Exec=' "$prefix/share/applications/kedro.desktop")
icon=$(sed -n 's/^Icon=//p' "$prefix/share/applications/kedro.desktop")
[ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "the icon '$icon' is not installed"

# The manual pages format without warnings.
if command -v groff > /dev/null; then
  for page in kedro kedrotool; do
    out=$(groff -man -ww -z "$prefix/share/man/man1/$page.1" 2>&1)
    [ -z "$out" ] || fail "$page.1: $out"
  done
fi

# Run from a folder of their own, far from the source and the build.
run=$work/run
mkdir -p "$run"
cd "$run" || exit 1
kedro=$prefix/bin/kedro
tool=$prefix/bin/kedrotool

"$kedro" -v 2> err.txt > out.txt
[ $? -eq 0 ] && grep -q "KEDRO  version 1.32" err.txt || fail "kedro -v: $(cat err.txt)"
"$kedro" -h > usage.txt 2> err.txt || fail "kedro -h ended with $?"
grep -q '^usage:  kedro' usage.txt || fail "kedro -h printed no usage: $(cat usage.txt err.txt)"
"$tool" --version > out.txt 2> err.txt || fail "kedrotool --version ended with $?"
grep -q "1.32" out.txt || fail "kedrotool --version: $(cat out.txt err.txt)"

# Every option kedro -h lists is in kedro.1, and kedro.1 describes no option kedro -h leaves out.
listed=$(sed -n 's/^    -\([A-Za-z]\).*/\1/p' usage.txt | sort | tr -d '\n')
paged=$(sed -n 's/^\.\(B\|BI\|BR\) \\-\([A-Za-z]\)\b.*/\2/p' "$prefix/share/man/man1/kedro.1" | sort -u | tr -d '\n')
[ -n "$listed" ] && [ "$listed" = "$paged" ] || fail "kedro -h lists options '$listed', kedro.1 describes '$paged'"
# Every option each kedrotool command's help names is in kedrotool.1 (read without troff's
# backslashes; an option is a word that starts with '-' after a blank, '[' or '(').
sed 's/\\-/-/g' "$prefix/share/man/man1/kedrotool.1" > page.txt
for cmd in info reaverage export render simulate; do
  "$tool" "$cmd" --help > help.txt || fail "kedrotool $cmd --help ended with $?"
  opts=$(grep -oE -- '(^|[ [(])--?[a-z][a-z-]*' help.txt | sed 's/^[ [(]//' | sort -u)
  [ -n "$opts" ] || fail "kedrotool $cmd --help names no option"
  for opt in $opts; do
    grep -qE -- "(^|[^a-z-])$opt([^a-z-]|\$)" page.txt || fail "kedrotool $cmd --help names $opt, kedrotool.1 does not"
  done
done

# The installed examples are found by a bare name from here; the font by the program itself.
"$tool" simulate -i demo.ini --level 60 --sweeps 200 -o demo.swp > out.txt 2> err.txt ||
  fail "kedrotool simulate -i demo.ini: $(cat err.txt)"
"$tool" reaverage demo.swp -i demo.ini -o demo.ABR > out.txt 2> err.txt || fail "kedrotool reaverage: $(cat err.txt)"
"$tool" render demo.ABR -i demo.ini -o demo.png > out.txt 2> err.txt || fail "kedrotool render: $(cat err.txt)"
[ "$(head -c 4 demo.png | od -An -c | tr -d ' ')" = "211PNG" ] || fail "render wrote no PNG"

# A headless run on the simulated subject: the status screen comes up, the script quits.
printf 'until Limit\nquit\n' > session.txt
SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy KEDRO_SCRIPT=session.txt KEDRO_TEXTLOG=texts.log \
  timeout 600 "$kedro" -i demo.ini > out.txt 2> err.txt
status=$?
[ $status -eq 0 ] || fail "headless kedro -i demo.ini ended with $status: $(cat err.txt)"
grep -q "Limit" texts.log 2> /dev/null || fail "headless kedro drew no status screen"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed tree and programs: all checks passed"
