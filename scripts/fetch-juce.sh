#!/usr/bin/env bash
# Fetches Debian trixie's JUCE source package into $1 (default .deps/) through a
# private apt configuration, verifies it and unpacks it with Debian's patches and
# ours (juce-vst3-state.patch). The system's apt sources are never touched; the
# mirror URI is the one the machine already uses.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
deps=${1:-$here/.deps}
# Upstream version wanted; whichever Debian revision trixie carries of it is taken.
want_version=8.0.6+ds
tree=$deps/juce
patch_file=$here/scripts/juce-vst3-state.patch
# The tree is unpacked again, from the package already fetched, when the patch changes.
stamp="$want_version $(sha256sum < "$patch_file" | cut -d' ' -f1)"

if [ -f "$tree/.unpacked" ] && [ "$(cat "$tree/.unpacked")" = "$stamp" ]; then
    exit 0
fi

unpack() {
    local dsc
    dsc=$(ls "$deps"/src/juce_*.dsc)
    rm -rf "$tree"
    dpkg-source --no-check -x "$dsc" "$tree" > /dev/null
    patch -d "$tree" -p1 --forward --batch --quiet < "$patch_file" ||
        { echo "fetch-juce: $patch_file does not apply to $dsc" >&2; exit 1; }
    echo "$stamp" > "$tree/.unpacked"
}

# A package fetched and verified before, of the version wanted, is unpacked again.
if ls "$deps"/src/juce_"$want_version"-*.dsc > /dev/null 2>&1 &&
    (cd "$deps/src" && [ -s sha256.txt ] && sha256sum --quiet -c sha256.txt); then
    unpack
    exit 0
fi

mirror_uri() {
    # deb822 .sources first, then one-line .list files; first Debian main archive wins.
    local f uri
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        uri=$(awk 'BEGIN{IGNORECASE=1}
                   /^URIs:/ { for (i = 2; i <= NF; i++) if ($i !~ /security/) { print $i; exit } }' "$f")
        [ -n "$uri" ] && { echo "$uri"; return; }
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        uri=$(awk '$1 ~ /^deb(-src)?$/ {
                       i = 2; if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                       if ($i !~ /security/ && $(i+1) !~ /security/) { print $i; exit } }' "$f")
        [ -n "$uri" ] && { echo "$uri"; return; }
    done
    return 1
}

uri=$(mirror_uri) || { echo "fetch-juce: no Debian mirror found in /etc/apt" >&2; exit 1; }

apt=$deps/apt
mkdir -p "$apt/state/lists/partial" "$apt/cache/archives/partial" "$apt/parts" "$apt/prefs" "$deps/src"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
echo "deb-src [signed-by=$keyring] $uri trixie main" > "$apt/sources.list"

aptopts=(
    -o "Dir::Etc::SourceList=$apt/sources.list"
    -o "Dir::Etc::SourceParts=$apt/parts"
    -o "Dir::Etc::PreferencesParts=$apt/prefs"
    -o "Dir::State=$apt/state"
    -o "Dir::State::Lists=$apt/state/lists"
    -o "Dir::State::status=$apt/state/status"
    -o "Dir::Cache=$apt/cache"
    -o "APT::Sandbox::User=root"
    -o "Acquire::Languages=none"
)
touch "$apt/state/status"

apt-get "${aptopts[@]}" -qq update
cd "$deps/src"
rm -rf juce-* juce_*
revision=$(apt-cache "${aptopts[@]}" showsrc juce | awk -v w="$want_version" '$1 == "Version:" && index($2, w "-") == 1 { print $2; exit }')
[ -n "$revision" ] || { echo "fetch-juce: trixie has no juce $want_version" >&2; exit 1; }
apt-get "${aptopts[@]}" -qq --download-only source "juce=$revision"

dsc=$(ls juce_*.dsc)
# Every file the .dsc lists must match its SHA-256 before anything is unpacked.
awk '/^Checksums-Sha256:/ { on = 1; next } /^[^ ]/ { on = 0 } on && NF == 3 { print $1 "  " $3 }' "$dsc" > sha256.txt
[ -s sha256.txt ] || { echo "fetch-juce: no checksums in $dsc" >&2; exit 1; }
sha256sum --quiet -c sha256.txt

unpack
