#!/usr/bin/env bash
# scripts/install and scripts/package on this build tree: an install into a
# temporary home gives a launcher and a menu entry; a signed package comes
# with a signature minisign accepts and a manifest that points at it.
#
#   install_scripts_test.sh <source dir> <build dir>
set -euo pipefail
source_dir=$1 build_dir=$2
cd "$source_dir"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Installed into a temporary home.
home="$work/home"
mkdir -p "$home"
HOME=$home scripts/install --build-dir "$build_dir" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "scripts/install"; }
launcher="$home/.local/bin/tarnwick"
release="$home/.local/lib/tarnwick/versions/1.0.21"
[ -L "$launcher" ] || fail "no launcher link at $launcher"
[ "$(readlink -f "$launcher")" = "$(readlink -f "$release/bin/tarnwick")" ] || fail "the launcher does not start $release"
[ -x "$release/bin/tarnwick" ] || fail "no program in $release"
[ "$(readlink "$home/.local/lib/tarnwick/current")" = versions/1.0.21 ] || fail "current does not name 1.0.21"
grep -qx '{"name":"tarnwick","version":"1.0.21","platform":"linux-x86_64"}' "$release/release.json" || fail "release.json"
entry="$home/.local/share/applications/tarnwick.desktop"
desktop-file-validate "$entry" || fail "the menu entry is not valid"
grep -qxF "Exec=$launcher" "$entry" || fail "the menu entry does not start the launcher"
icon=$(sed -n 's/^Icon=//p' "$entry")
cmp -s "$icon" icons/tarnwick.svg || fail "the menu entry's icon is not the program's icon"
grep -q "Installed Tarnwick 1.0.21" "$work/install.log" || fail "no word of what was installed"

# Installed again: the same release, still whole, still current.
HOME=$home scripts/install --build-dir "$build_dir" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "second install"; }
[ "$(ls "$home/.local/lib/tarnwick/versions")" = 1.0.21 ] || fail "a second install left other releases"
[ -x "$(readlink -f "$launcher")" ] || fail "the launcher broke on the second install"

# A signed release.
mkdir "$work/keys"
minisign -G -W -p "$work/keys/release.pub" -s "$work/keys/release.key" >/dev/null
scripts/package --build-dir "$build_dir" --out "$work/release" --key "$work/keys/release.key" \
  --base-url https://downloads.example.com/tarnwick --notes 'Faster "dictation"' >"$work/package.log" 2>&1 ||
  { cat "$work/package.log"; fail "scripts/package"; }
package="$work/release/tarnwick-1.0.21-linux-x86_64.tar.gz"
minisign -V -q -p "$work/keys/release.pub" -m "$package" -x "$package.minisig" || fail "the signature does not verify"
SIGNATURE_FILE="$package.minisig" node -e '
  const fs = require("fs");
  const manifest = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
  const entry = manifest.platforms["linux-x86_64"];
  const checks = {
    version: manifest.version === "1.0.21",
    notes: manifest.notes === "Faster \"dictation\"",
    date: /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/.test(manifest.pub_date),
    url: entry.url === "https://downloads.example.com/tarnwick/tarnwick-1.0.21-linux-x86_64.tar.gz",
    signature: Buffer.from(entry.signature, "base64").toString() ===
               fs.readFileSync(process.env.SIGNATURE_FILE, "utf8"),
  };
  const failed = Object.keys(checks).filter((name) => !checks[name]);
  if (failed.length) { console.error("manifest:", failed.join(", ")); process.exit(1); }
' "$work/release/version.json" || fail "the manifest"
grep -q "trusted comment: tarnwick 1.0.21 linux-x86_64" "$package.minisig" || fail "the trusted comment"
tar -tzf "$package" | sort | tr '\n' ' ' | grep -qF './ ./bin/ ./bin/tarnwick ./release.json ./share/ ./share/icons/ ./share/icons/tarnwick.svg' ||
  fail "the package holds $(tar -tzf "$package" | tr '\n' ' ')"

# The package installs like the built one.
HOME=$home scripts/install --build-dir "$build_dir" --prefix "$work/other" --package "$package" >/dev/null ||
  fail "installing the package"
[ -x "$work/other/bin/tarnwick" ] || fail "no launcher from the package"

# Relative paths, run from another folder: taken from that folder, never from
# the checkout; the menu entry names the launcher by its absolute path.
caller="$work/caller"
mkdir "$caller"
(cd "$caller" && "$source_dir/scripts/install" --build-dir "$(realpath --relative-to=. "$build_dir")" \
  --prefix relprefix --package ../release/tarnwick-1.0.21-linux-x86_64.tar.gz) >"$work/relative.log" 2>&1 ||
  { cat "$work/relative.log"; fail "installing with a relative --prefix and --package"; }
[ ! -e "$source_dir/relprefix" ] || fail "a relative --prefix installed into the checkout"
[ "$(readlink -f "$caller/relprefix/bin/tarnwick")" = "$(readlink -f "$caller/relprefix/lib/tarnwick/versions/1.0.21/bin/tarnwick")" ] ||
  fail "a relative --prefix did not install into the caller's folder"
entry="$caller/relprefix/share/applications/tarnwick.desktop"
desktop-file-validate "$entry" || fail "the menu entry of a relative --prefix is not valid"
grep -qxF "Exec=$caller/relprefix/bin/tarnwick" "$entry" || fail "the menu entry's Exec: $(grep ^Exec= "$entry")"
grep -qF "start Tarnwick from the application menu or as $caller/relprefix/bin/tarnwick" "$work/relative.log" ||
  fail "no word of where the launcher is: $(cat "$work/relative.log")"

# A newer release from the same build: the packaged program carries the new
# version, the build's own program keeps its version.
scripts/package --build-dir "$build_dir" --out "$work/newer" --version 1.0.22 >"$work/newer.log" 2>&1 ||
  { cat "$work/newer.log"; fail "scripts/package --version"; }
slot_of() { objcopy -O binary --only-section=.tarnwick_version "$1" "$work/slot" && tr -d '\0' <"$work/slot"; }
mkdir "$work/newer/unpacked"
tar -xzf "$work/newer/tarnwick-1.0.22-linux-x86_64.tar.gz" -C "$work/newer/unpacked"
[ "$(slot_of "$work/newer/unpacked/bin/tarnwick")" = 1.0.22 ] || fail "the newer program does not carry 1.0.22"
grep -q '"version":"1.0.22"' "$work/newer/unpacked/release.json" || fail "the newer release.json"
[ "$(slot_of "$build_dir/src/app/tarnwick")" = 1.0.21 ] || fail "the build's own program changed version"
if scripts/package --out "$work/never" --version 1.0.22 >/dev/null 2>&1; then fail "--version without --build-dir"; fi

# A signing key inside the repository is refused.
leaked=$(mktemp -p "$source_dir" .leaked-release-key.XXXXXX)
trap 'rm -rf "$work" "$leaked"' EXIT
cp "$work/keys/release.key" "$leaked"
if scripts/package --build-dir "$build_dir" --out "$work/leaked" --key "$leaked" --base-url https://x.example \
  >"$work/leaked.log" 2>&1; then
  fail "a key inside the repository was used"
fi
grep -q "the signing key must be kept outside the repository" "$work/leaked.log" || fail "no word why the key was refused"
echo "install scripts: all good"
