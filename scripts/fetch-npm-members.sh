#!/usr/bin/env bash
# Unpacks members of a pinned npm tarball into $2, refusing a tarball whose SHA-256 differs from the pin.
# Usage: fetch-npm-members.sh PIN_FILE DEST MEMBER...   (PIN_FILE holds "package@version sha256")
set -euo pipefail
pin_file=$1 dest=$2
shift 2
pkg=$(cut -d' ' -f1 "$pin_file")
want=$(cut -d' ' -f2 "$pin_file")
[ "$(cat "$dest/.pin" 2>/dev/null)" = "$want" ] && exit 0

cache=${XDG_CACHE_HOME:-${HOME:-$dest}/.cache}/quarnetix
mkdir -p "$cache" "$dest"
name=${pkg#@}
name=${name//\//-}
tarball="$cache/${name/@/-}.tgz"
if [ ! -f "$tarball" ] || [ "$(sha256sum "$tarball" | cut -d' ' -f1)" != "$want" ]; then
  tmp=$(mktemp -d)
  (cd "$tmp" && npm pack --silent "$pkg" >/dev/null)
  mv "$tmp"/*.tgz "$tarball.part"
  rm -rf "$tmp"
  got=$(sha256sum "$tarball.part" | cut -d' ' -f1)
  if [ "$got" != "$want" ]; then
    rm -f "$tarball.part"
    echo "$pkg: tarball checksum mismatch: expected $want, got $got" >&2
    exit 1
  fi
  mv "$tarball.part" "$tarball"
fi
for member in "$@"; do
  tar -xzf "$tarball" -C "$dest" --strip-components=$(($(tr -cd / <<<"$member" | wc -c))) "$member"
done
echo "$want" > "$dest/.pin"
