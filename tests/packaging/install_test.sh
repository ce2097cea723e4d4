#!/usr/bin/env bash
# Installs the build into a temporary prefix and unpacks its Debian package into another,
# then starts each installed program headless from an unrelated empty folder, as a player
# would: it must find its own boot pipeline, pass, and write nothing where it was started.
# A folder holding a planted tools/boot_pipeline.py must not get that script run.
# Usage: install_test.sh BUILD_DIR CARTRIDGE
set -uo pipefail
build=$1
rom=$(realpath "$2")
work=$(mktemp -d /tmp/vh_install_test.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
cpack --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/pkg/*.deb)
dpkg-deb -x "$deb" "$work/deb"

# The package declares what the program needs at run time, besides what it links.
depends=$(dpkg-deb -f "$deb" Depends)
for need in python3 libsdl2-2.0-0 libzstd1 libstdc++6; do
  [[ $depends == *"$need"* ]] || fail "Depends lacks $need: $depends"
done
if command -v lintian >/dev/null; then
  lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || { fail "lintian:"; cat "$work/lintian.log"; }
fi

check_tree() {  # ROOT (the prefix holding bin/ and share/)
  local root=$1
  for f in bin/varnhold share/varnhold/tools/boot_pipeline.py share/varnhold/data/vanilla/vanilla.json \
           share/applications/varnhold.desktop share/metainfo/io.github.varnhold.Thornmere.metainfo.xml \
           share/man/man6/varnhold.6.gz share/icons/hicolor/48x48/apps/varnhold.png \
           share/icons/hicolor/256x256/apps/varnhold.png share/varnhold/demo/varnhold_demo.sfc; do
    [[ -f $root/$f ]] || fail "$root: $f not installed"
  done
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$root/share/applications/varnhold.desktop" || fail "desktop entry"
  fi
  if command -v appstreamcli >/dev/null; then
    appstreamcli validate --no-net "$root/share/metainfo/io.github.varnhold.Thornmere.metainfo.xml" \
      >"$work/appstream.log" 2>&1 || { fail "metainfo:"; cat "$work/appstream.log"; }
  fi

  # The shipped demo is the one built here, and it plays.
  cmp -s "$root/share/varnhold/demo/varnhold_demo.sfc" "$build/demo/varnhold_demo.sfc" ||
    fail "$root: the installed demo cartridge is not the built one"
  local run=$work/run.$RANDOM home=$work/home.$RANDOM
  mkdir -p "$run" "$home"
  # Nothing of this machine's set-up may help: no tools variable, a fresh home.
  (cd "$run" && env -u VH_TOOLS_DIR -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$home" \
     "$root/bin/varnhold" --headless --frames=30 "$rom" >"$work/out" 2>"$work/err")
  local status=$?
  [[ $status == 0 ]] || { fail "$root: exit $status"; cat "$work/err"; }
  grep -qxF "[PASS] Headless execution completed (30 frames)." "$work/out" || fail "$root: no pass line"
  grep -qxF "boot_pipeline: preset vanilla, $(stat -c %s "$rom") bytes written" "$work/out" ||
    { fail "$root: the pipeline did not run"; cat "$work/out" "$work/err"; }
  [[ -z $(ls -A "$run") ]] || fail "$root: wrote into the working folder: $(ls -A "$run")"
  [[ -z $(ls -A "$home") ]] || fail "$root: a headless run wrote into HOME: $(find "$home")"

  # The help names the installed pipeline; the man page's key table is --help's.
  (cd "$run" && HOME="$home" "$root/bin/varnhold" --help >"$work/help")
  grep -qF "$(cd "$root/share/varnhold" && pwd -P)/tools/boot_pipeline.py" "$work/help" ||
    fail "$root: --help does not name the installed pipeline"
  sed -n '/^  CONSOLE PAD/,$p' "$work/help" >"$work/help_keys"
  zcat "$root/share/man/man6/varnhold.6.gz" | sed -n '/^\.ft CR$/,/^\.ft R$/p' | sed '1d;$d' |
    sed -e 's/\\-/-/g' -e 's/^\\&//' -e 's/\\e/\\/g' >"$work/man_keys"
  [[ -s $work/help_keys ]] && diff "$work/help_keys" "$work/man_keys" >/dev/null ||
    { fail "$root: the man page's key table differs from --help"; diff "$work/help_keys" "$work/man_keys" | head; }
  [[ $("$root/bin/varnhold" --version) == "varnhold "* ]] || fail "$root: --version"

  # A downloaded folder with a planted pipeline and manifests: neither is used.
  local planted=$work/planted.$RANDOM
  mkdir -p "$planted/tools" "$planted/data/vanilla"
  printf 'import pathlib\npathlib.Path("planted_ran").write_text("ran")\n' >"$planted/tools/boot_pipeline.py"
  printf '{"patches": ["missing.ips"]}\n' >"$planted/data/vanilla/vanilla.json"
  (cd "$planted" && env -u VH_TOOLS_DIR HOME="$home" "$root/bin/varnhold" --headless --frames=2 "$rom" \
     >"$work/out" 2>"$work/err") || fail "$root: planted folder run failed"
  [[ ! -e $planted/planted_ran ]] || fail "$root: the planted script ran"
  grep -qF "[BootLoader] Successfully prepared ROM buffer" "$work/out" || fail "$root: planted manifests were used"
}

check_tree "$work/prefix"
check_tree "$work/deb/usr"

if ((failures)); then
  echo "$failures failure(s)"
  exit 1
fi
echo "install and package: ok"
