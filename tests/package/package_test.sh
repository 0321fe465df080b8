#!/usr/bin/env bash
# Builds the Debian packages and checks them as a user meets them: their fields, dependencies
# and file lists, the programs' hardening, then, unpacked into temporary roots (all three, and
# the batch command with the tables alone), the batch command with the shipped and the user's
# own tables, the real window under Xvfb saving to a temporary XDG_CONFIG_HOME when its own
# folder is read-only, the desktop and AppStream entries, lintian; last the per-user prefix and
# the portable folder that `cmake --install` makes.
# Usage: package_test.sh [BUILD_DIR]    (run from anywhere; BUILD_DIR defaults to build)
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-$source_dir/build}" && pwd)

work=$(mktemp -d -t veltorin-package.XXXXXX)
xvfb_pid=
cleanup() {
  [[ -z $xvfb_pid ]] || kill "$xvfb_pid" 2>/dev/null || true
  chmod -R u+w "$work" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
# Readable by the unprivileged user the window runs as, when this runs as root.
chmod 755 "$work"

passed=0
failed=0
skipped=0
# Runs one check in a subshell: a failing command or `fail` ends that check only.
check() {
  local name=$1
  shift
  local status
  set +e
  (
    set -e
    "$@"
  )
  status=$?
  set -e
  case $status in
    0) echo "PASS: $name"; passed=$((passed + 1)) ;;
    77) skipped=$((skipped + 1)) ;;
    *) echo "FAIL: $name"; failed=$((failed + 1)) ;;
  esac
}
fail() {
  echo "  $*" >&2
  exit 1
}
skip() {
  echo "SKIPPED: $*"
  exit 77
}
expect_bytes() {
  local file=$1 expected=$2
  cmp -s "$file" <(printf '%b' "$expected") || fail "$file holds: $(od -c "$file" | head -n 3)"
}
source "$source_dir/tests/support/wait_until.sh"

version=$(sed -n 's/^project(Veltorin VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
app_id=org.veltorin.Veltorin
echo "== Building the packages $version"
rm -rf "$build/package"
cmake --build "$build" --target package >"$work/cpack.log" 2>&1 || {
  cat "$work/cpack.log"
  exit 1
}
# The three packages of one build, each by its name, and its architecture.
declare -A debs=(
  [veltorin]=$build/package/veltorin_${version}_amd64.deb
  [veltorin-convert]=$build/package/veltorin-convert_${version}_amd64.deb
  [veltorin-charsets]=$build/package/veltorin-charsets_${version}_all.deb
)
for package in "${!debs[@]}"; do
  [[ -f ${debs[$package]} ]] || { echo "FAIL: no ${debs[$package]}"; ls "$build/package"; exit 1; }
done
# Everything installed, as a desktop has it; and the batch command alone, as a server has it.
root=$work/root
for deb in "${debs[@]}"; do dpkg-deb -x "$deb" "$root"; done
server=$work/server
for package in veltorin-convert veltorin-charsets; do
  dpkg-deb -x "${debs[$package]}" "$server"
done
# The shipped tables in the order the programs list them: digit runs compared as numbers.
charsets() { LC_ALL=C ls "$source_dir/charset" | LC_ALL=C sort -V; }

# Whether a Depends field names a package, with or without a version.
names_package() {
  local depends=$1 package=$2
  [[ ", $depends," == *", $package,"* || ", $depends," == *", $package ("* ]]
}

control_fields() {
  local package deb depends
  for package in "${!debs[@]}"; do
    deb=${debs[$package]}
    field() { dpkg-deb -f "$deb" "$1"; }
    [[ $(field Package) == "$package" ]] || fail "Package: $(field Package)"
    [[ $(field Version) == "$version" ]] || fail "$package: Version: $(field Version)"
    [[ $(field Maintainer) =~ ^[^\<]+\ \<[^@\>]+@[^\>]+\>$ ]] ||
      fail "$package: Maintainer: $(field Maintainer)"
    [[ -n $(field Section) && -n $(field Description) ]] ||
      fail "$package: no Section or Description"
    local architecture=amd64
    [[ $package == veltorin-charsets ]] && architecture=all
    [[ $(field Architecture) == "$architecture" ]] ||
      fail "$package: Architecture: $(field Architecture)"
  done
  [[ -z $(dpkg-deb -f "${debs[veltorin-charsets]}" Depends) ]] ||
    fail "veltorin-charsets depends on: $(dpkg-deb -f "${debs[veltorin-charsets]}" Depends)"
}

# An upgrade from the single package of 1.0.0, which held both programs and the tables: dpkg
# must let the new packages take its files over (Replaces and Breaks), in a private dpkg root.
upgrade_from_one_package() {
  local old=$work/old-package dpkg_root=$work/dpkg-root
  mkdir -p "$old/DEBIAN" "$old/usr/bin" "$old/usr/share/veltorin/charset" \
    "$dpkg_root/var/lib/dpkg/updates" "$dpkg_root/var/lib/dpkg/info"
  touch "$dpkg_root/var/lib/dpkg/status"
  printf '#!/bin/sh\n' >"$old/usr/bin/veltorin"
  printf '#!/bin/sh\n' >"$old/usr/bin/veltorin-convert"
  chmod 755 "$old/usr/bin/veltorin" "$old/usr/bin/veltorin-convert"
  cp "$source_dir/charset/CP1252" "$old/usr/share/veltorin/charset/"
  printf '%s\n' "Package: veltorin" "Version: 1.0.0" "Architecture: amd64" \
    "Maintainer: Veltorin developers <veltorin@example.org>" "Description: the old package" \
    >"$old/DEBIAN/control"
  dpkg-deb --build "$old" "$work/old.deb" >/dev/null
  local -a dpkg=(dpkg "--root=$dpkg_root" --force-depends --force-script-chrootless)
  [[ $(id -u) == 0 ]] || dpkg+=(--force-not-root)
  "${dpkg[@]}" -i "$work/old.deb" >"$work/dpkg.log" 2>&1 || fail "$(cat "$work/dpkg.log")"
  # All three at once, as apt hands them to dpkg.
  "${dpkg[@]}" --auto-deconfigure -i "${debs[veltorin-charsets]}" "${debs[veltorin-convert]}" \
    "${debs[veltorin]}" >"$work/dpkg.log" 2>&1 ||
    fail "the new packages do not take over the old one's files: $(cat "$work/dpkg.log")"
  cmp -s "$dpkg_root/usr/bin/veltorin-convert" "$root/usr/bin/veltorin-convert" ||
    fail "the old veltorin-convert is still there"
  for package in veltorin veltorin-convert veltorin-charsets; do
    [[ $("${dpkg[@]}" -s "$package" 2>/dev/null | sed -n 's/^Version: //p') == "$version" ]] ||
      fail "$package $version is not installed"
  done
}

# Both programs need the tables of their own build; only the window needs Qt.
dependencies() {
  local window convert
  window=$(dpkg-deb -f "${debs[veltorin]}" Depends)
  convert=$(dpkg-deb -f "${debs[veltorin-convert]}" Depends)
  for depends in "$window" "$convert"; do
    [[ ", $depends," == *", veltorin-charsets (= $version),"* ]] ||
      fail "no veltorin-charsets (= $version) in: $depends"
    for package in libc6 libstdc++6; do
      names_package "$depends" "$package" || fail "Depends lacks $package: $depends"
    done
  done
  for package in libqt6core6 libqt6widgets6 qt6-qpa-plugins; do
    names_package "$window" "$package" || fail "the window's Depends lacks $package: $window"
  done
  [[ $(dpkg-deb -f "${debs[veltorin]}" Recommends) == veltorin-convert ]] ||
    fail "the window recommends: $(dpkg-deb -f "${debs[veltorin]}" Recommends)"
  ! grep -Eo '(^|, )(libqt|qt6|libgl|libegl|libx|libfontconfig|libfreetype|mesa)[^,]*' \
    <<<"$convert" || fail "the batch command depends on graphical packages: $convert"
  ! readelf -d "$server/usr/bin/veltorin-convert" | grep -E 'NEEDED.*(Qt|libGL|libX|fontconfig)' ||
    fail "veltorin-convert links graphical libraries"
}

# Every file and its mode in each package, as the layout says: nothing more, nothing less, no
# caches.
expected_files() {
  local package=$1
  case $package in
    veltorin)
      echo "-rwxr-xr-x usr/bin/veltorin"
      echo "-rw-r--r-- usr/share/applications/$app_id.desktop"
      for size in 16x16 32x32 48x48; do
        echo "-rw-r--r-- usr/share/icons/hicolor/$size/apps/veltorin.png"
      done
      echo "-rw-r--r-- usr/share/icons/hicolor/scalable/apps/veltorin.svg"
      echo "-rw-r--r-- usr/share/metainfo/$app_id.metainfo.xml"
      echo "-rw-r--r-- usr/share/lintian/overrides/veltorin"
      [[ ! -f $source_dir/window/qt/veltorin.1 ]] ||
        echo "-rw-r--r-- usr/share/man/man1/veltorin.1.gz"
      ;;
    veltorin-convert)
      echo "-rwxr-xr-x usr/bin/veltorin-convert"
      echo "-rw-r--r-- usr/share/veltorin/veltorin-convert.schema.json"
      [[ ! -f $source_dir/cli/veltorin-convert.1 ]] ||
        echo "-rw-r--r-- usr/share/man/man1/veltorin-convert.1.gz"
      [[ ! -f $source_dir/cli/veltorin-convert.bash ]] ||
        echo "-rw-r--r-- usr/share/bash-completion/completions/veltorin-convert"
      ;;
    veltorin-charsets)
      charsets | sed 's|^|-rw-r--r-- usr/share/veltorin/charset/|'
      ;;
  esac
  echo "-rw-r--r-- usr/share/doc/$package/changelog.gz"
  echo "-rw-r--r-- usr/share/doc/$package/copyright"
}

file_list() {
  local package deb expected=$work/expected actual=$work/actual
  for package in "${!debs[@]}"; do
    deb=${debs[$package]}
    expected_files "$package" | LC_ALL=C sort >"$expected"
    dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $1, $6 }' | LC_ALL=C sort \
      >"$actual"
    diff -u "$expected" "$actual" >&2 ||
      fail "$package: the file list differs (- expected, + packaged)"
    dpkg-deb -c "$deb" | awk '$2 != "root/root" || ($1 ~ /^d/ && $1 != "drwxr-xr-x")' >"$work/odd"
    [[ ! -s $work/odd ]] || fail "$package: owners or folder modes: $(cat "$work/odd")"
    dpkg-deb -c "$deb" | awk '{ print $6 }' | grep -v '^\./usr/' | grep -vx '\./' &&
      fail "$package: files outside /usr"
    gzip -t "$root/usr/share/doc/$package/changelog.gz"
  done
}

# Debian's hardening, read from the packaged programs: position-independent, relocations made
# read-only and bound at start-up, the stack protector, fortified calls.
hardening() {
  local program header segments dynamic symbols
  for program in "$root/usr/bin/veltorin" "$root/usr/bin/veltorin-convert"; do
    local name=${program##*/}
    header=$(readelf -h "$program")
    segments=$(readelf -lW "$program")
    dynamic=$(readelf -dW "$program")
    symbols=$(readelf --dyn-syms -W "$program")
    grep -Eq 'Type: +DYN' <<<"$header" || fail "$name is not position-independent"
    grep -q GNU_RELRO <<<"$segments" || fail "$name has no RELRO segment"
    grep -Eq '\(FLAGS\) .*BIND_NOW' <<<"$dynamic" || fail "$name: no BIND_NOW"
    grep -Eq '\(FLAGS_1\) .*NOW' <<<"$dynamic" || fail "$name: no FLAGS_1 NOW"
    grep -q ' __stack_chk_fail@' <<<"$symbols" || fail "$name has no stack protector"
    grep -Eq ' __[a-z_]+_chk@' <<<"$symbols" || fail "$name calls no fortified functions"
  done
}

desktop_entry() {
  local entry=$root/usr/share/applications/$app_id.desktop
  command -v desktop-file-validate >/dev/null || skip "desktop-file-validate is not installed"
  desktop-file-validate "$entry" || fail "desktop-file-validate found faults"
  grep -qx 'Exec=veltorin' "$entry" || fail "Exec: $(grep ^Exec= "$entry")"
  grep -qx 'Icon=veltorin' "$entry" || fail "Icon: $(grep ^Icon= "$entry")"
}

# The metainfo alone and with the desktop entry it launches: no error, warning or information.
# (Pedantic hints are shown: the one left asks for a lower-case id, which the desktop's
# convention of a D-Bus name does not follow.)
appstream_entry() {
  command -v appstreamcli >/dev/null || skip "appstreamcli is not installed"
  local metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml out status=0
  grep -q "<id>$app_id</id>" "$metainfo" || fail "the id is not $app_id"
  grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
    fail "the launchable is not $app_id.desktop"
  appstreamcli validate --pedantic --no-net "$metainfo" 2>&1 | sed 's/^/  /'
  out=$(appstreamcli validate --no-net "$metainfo" 2>&1) || status=$?
  ! grep -Eq '^ *[EWI]: ' <<<"$out" || fail "appstreamcli validate: $out"
  ((status == 0)) || fail "appstreamcli validate exited with $status: $out"
  out=$(appstreamcli validate-tree --no-net "$root/usr" 2>&1) || status=$?
  ! grep -Eq '^ *[EWI]: ' <<<"$out" || fail "appstreamcli validate-tree: $out"
  ((status == 0)) || fail "appstreamcli validate-tree exited with $status: $out"
}

lintian_check() {
  command -v lintian >/dev/null || skip "lintian is not installed; the packages were not checked"
  local out
  out=$(lintian --pedantic --display-info "${debs[@]}" 2>&1 |
    grep -v 'running with root privileges') || true
  echo "$out" | sed 's/^/  /'
  ! grep -q '^E: ' <<<"$out" || fail "lintian reports errors"
  ! grep -q ' hardening-' <<<"$out" || fail "lintian reports hardening tags"
}

# The completion offers the charset names that the unpacked command lists.
bash_completion() {
  local script=$root/usr/share/bash-completion/completions/veltorin-convert
  [[ -f $script ]] || skip "no completion script is packaged"
  [[ -f /usr/share/bash-completion/bash_completion ]] || skip "bash-completion is not installed"
  local offered
  offered=$(PATH=$root/usr/bin:$PATH HOME=$work/home bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    COMP_WORDS=(veltorin-convert -c CP125)
    COMP_CWORD=2
    COMP_LINE="veltorin-convert -c CP125"
    COMP_POINT=${#COMP_LINE}
    _veltorin_convert veltorin-convert CP125 -c
    printf "%s\n" "${COMPREPLY[@]}"' bash "$script")
  diff <(echo "$offered") <(charsets | grep '^CP125') >&2 || fail "-c CP125 completes to: $offered"
}

# A small tree, converted by the unpacked batch command; the user's home is empty.
make_tree() {
  rm -rf "$work/tree"
  mkdir -p "$work/tree/sub"
  printf 'caf\xe9 cr\xe8me\r\n' >"$work/tree/a.html"
  printf '<p>\xe0 bient\xf4t</p>\n' >"$work/tree/sub/b.htm"
  printf 'caf\xe9\n' >"$work/tree/c.txt"
}
as_user() {
  env -i PATH=/usr/bin:/bin HOME="$work/home" "$@"
}

# The batch command as a server installs it: its package and the tables, nothing of the window.
batch_command() {
  local convert=$server/usr/bin/veltorin-convert
  mkdir -p "$work/home"
  diff <(as_user "$convert" --list-charsets) <(charsets) >&2 ||
    fail "--list-charsets does not list the shipped tables"
  make_tree
  as_user "$convert" -c CP1252 -q "$work/tree"
  expect_bytes "$work/tree/a.html" 'caf&eacute; cr&egrave;me\r\n'
  expect_bytes "$work/tree/a.html.BAK" 'caf\xe9 cr\xe8me\r\n'
  expect_bytes "$work/tree/sub/b.htm" '<p>&agrave; bient&ocirc;t</p>\n'
  expect_bytes "$work/tree/c.txt" 'caf\xe9\n'
  [[ ! -e $work/tree/c.txt.BAK ]] || fail "c.txt was converted"
}

# A copy of the shipped tables in ~/.local/share/veltorin/charset, or in $XDG_DATA_HOME, wins.
users_tables() {
  local convert=$root/usr/bin/veltorin-convert
  for data in "$work/home/.local/share" "$work/data"; do
    rm -rf "$work/home" "$work/data"
    mkdir -p "$data/veltorin" "$work/home"
    cp -r "$root/usr/share/veltorin/charset" "$data/veltorin/charset"
    printf '233\t[e]\n' >"$data/veltorin/charset/MINE"
    local xdg=()
    [[ $data == "$work/data" ]] && xdg=(XDG_DATA_HOME="$work/data")
    as_user "${xdg[@]}" "$convert" --list-charsets | grep -qx MINE || fail "MINE not listed from $data"
    make_tree
    as_user "${xdg[@]}" "$convert" -c MINE -q --no-backup "$work/tree/c.txt"
    expect_bytes "$work/tree/c.txt" 'caf[e]\n'
  done
  rm -rf "$work/home" "$work/data"
}

# The window runs as a user who cannot write its folder: as nobody when this runs as root.
start_display() {
  for tool in Xvfb xdotool; do
    command -v "$tool" >/dev/null || return 1
  done
  Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp -ac 5>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  local deadline=$((SECONDS + 20))
  until [[ -s $work/display ]]; do
    ((SECONDS < deadline)) || { cat "$work/xvfb.log"; return 1; }
    sleep 0.1
  done
  export DISPLAY=:$(head -n 1 "$work/display")
}

# Starts the window, picks the last charset with End, closes with Esc and saves with Enter;
# then the settings must be in $XDG_CONFIG_HOME/veltorin/Veltorin.ini, naming that charset.
window_saves() {
  local last=$1
  local home=$work/home config=$work/home/config
  rm -rf "$home"
  mkdir -p "$home"
  local run=()
  if [[ $(id -u) -eq 0 ]]; then
    chown 65534:65534 "$home"
    run=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  else
    chmod a-w "$root/usr/bin"
  fi
  # This check runs in a subshell of its own: its trap ends the program and gives the folder back.
  program_pid=
  trap 'chmod u+w "$root/usr/bin"; [[ -z $program_pid ]] || kill "$program_pid" 2>/dev/null' EXIT
  "${run[@]}" env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$config" \
    DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb "$root/usr/bin/veltorin" >"$work/window.log" 2>&1 &
  program_pid=$!

  local main box
  shown() { xdotool search --onlyvisible --name '^Veltorin$' 2>/dev/null || true; }
  main_shown() {
    main=$(shown | head -n 1)
    [[ -n $main ]]
  }
  box_shown() {
    box=$(shown | grep -vx "$main" | head -n 1 || true)
    [[ -n $box ]]
  }
  exited() { ! kill -0 "$program_pid" 2>/dev/null; }
  wait_until 20 "the window" main_shown
  sleep 0.5
  ! box_shown || fail "a box beside the window: did start-up fail? $(cat "$work/window.log")"
  xdotool windowfocus "$main"
  sleep 0.3
  xdotool key End # the charset list has the focus
  sleep 0.3
  xdotool key Escape
  wait_until 20 "\"Save settings?\"" box_shown
  xdotool windowfocus "$box"
  sleep 0.3
  xdotool key Return # Yes
  wait_until 20 "the program to end" exited
  wait "$program_pid" || fail "the window exited with $?: $(cat "$work/window.log")"
  program_pid=
  chmod u+w "$root/usr/bin"

  [[ ! -e $root/usr/bin/Veltorin.ini ]] || fail "the settings were saved beside the program"
  local ini=$config/veltorin/Veltorin.ini
  [[ -f $ini ]] || fail "no $ini"
  grep -qx "Charset=$last" "$ini" || fail "$ini does not name $last: $(cat "$ini")"
  [[ $(stat -c %a "$config/veltorin") == 700 ]] || fail "$config/veltorin is not private"
}

window_installed() {
  [[ -n ${DISPLAY:-} ]] || skip "Xvfb or xdotool is not installed: the window was not started"
  window_saves "$(charsets | tail -n 1)"
}

# Tables beside the program make its folder a program folder; read-only, it keeps no settings.
window_read_only_folder() {
  [[ -n ${DISPLAY:-} ]] || skip "Xvfb or xdotool is not installed: the window was not started"
  cp -r "$root/usr/share/veltorin/charset" "$root/usr/bin/charset"
  printf '233\t&eacute;\n' >"$root/usr/bin/charset/ZZ-BESIDE"
  window_saves ZZ-BESIDE
  rm -rf "$root/usr/bin/charset"
}

# cmake --install into a per-user prefix: the same layout, found without a package.
per_user_prefix() {
  local prefix=$work/prefix
  cmake --install "$build" --prefix "$prefix" >"$work/install.log"
  for path in bin/veltorin bin/veltorin-convert share/veltorin/charset/CP1252 \
    share/applications/$app_id.desktop share/metainfo/$app_id.metainfo.xml; do
    [[ -e $prefix/$path ]] || fail "no $path in the prefix"
  done
  grep -qx 'Exec=veltorin' "$prefix/share/applications/$app_id.desktop" || fail "Exec"
  mkdir -p "$work/home"
  diff <(as_user "$prefix/bin/veltorin-convert" --list-charsets) <(charsets) >&2 ||
    fail "the prefix's tables are not found"
}

# A portable folder: the programs at the prefix's root with charset/ beside them.
portable_folder() {
  local portable_build=$build/portable prefix=$work/portable
  cmake -S "$source_dir" -B "$portable_build" -DVELTORIN_PORTABLE=ON -DVELTORIN_TESTS=OFF \
    -DVELTORIN_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >"$work/portable.log"
  cmake --build "$portable_build" -j"${JOBS:-8}" >>"$work/portable.log"
  cmake --install "$portable_build" --prefix "$prefix" >>"$work/portable.log"
  for path in veltorin veltorin-convert charset/CP1252 share/applications/$app_id.desktop; do
    [[ -e $prefix/$path ]] || fail "no $path in the portable folder"
  done
  local entry=$prefix/share/applications/$app_id.desktop
  grep -qx "Exec=\"$prefix/veltorin\"" "$entry" || fail "Exec: $(grep ^Exec= "$entry")"
  mkdir -p "$work/home"
  diff <(as_user "$prefix/veltorin-convert" --list-charsets) <(charsets) >&2 ||
    fail "the portable folder's tables are not found"
}

check "the packages' fields" control_fields
check "the packages' dependencies" dependencies
check "the packages' files" file_list
check "an upgrade from the single package of 1.0.0" upgrade_from_one_package
check "the programs' hardening" hardening
check "the desktop entry" desktop_entry
check "the AppStream entry" appstream_entry
check "lintian" lintian_check
check "the batch command with the shipped tables" batch_command
check "the user's own tables" users_tables
check "the bash completion" bash_completion
unset DISPLAY
start_display || true
check "the window with the shipped tables saves to XDG_CONFIG_HOME" window_installed
check "the window in a read-only program folder saves to XDG_CONFIG_HOME" window_read_only_folder
check "a per-user prefix" per_user_prefix
if [[ ${VELTORIN_PACKAGE_PORTABLE:-1} == 1 ]]; then
  check "a portable folder" portable_folder
fi

if ((skipped)); then
  echo "package: $passed passed, $failed failed, $skipped skipped"
else
  echo "package: $passed passed, $failed failed"
fi
((failed == 0))
