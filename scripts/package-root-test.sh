#!/usr/bin/env bash
# Run by package-test.sh inside mmdebstrap's customize step: ROOT is a clean Debian 12 root, DEB
# the package's path inside it and BUILD the release build tree it was made from. As a user and
# a packager would try it there:
#   1. what `apt install` would bring with the recommended packages (apt's default) and
#      without them, counted; no desktop environment may come with the recommends;
#   2. installed without recommends, so the Depends alone must carry the program;
#   3. started as a user (uid 1000, in the group users) whose home holds the link registration an earlier version wrote,
#      quit from the tray (package-start-test.sh); then the user keeps no registration; then,
#      in a home of its own, shows a page that plays a clip made by the tool's encoder
#      (BUILD's velquist_sample_clip) in several videos to their end, and writes no line per
#      video (package-start-test.sh --videos); then,
#      with xdg-utils, desktop-file-utils and GLib's gio added as a desktop has them, a
#      velquist:// link opened by xdg-open with XDG_CURRENT_DESKTOP unset, under GNOME and
#      under XFCE and by gio open starts the program and reaches it when it runs
#      (package-start-test.sh --links);
#   4. removed with --purge: no velquist:// handler may name a missing entry or program;
#   5. the README's user install of BUILD beside its build tree (package-user-test.sh);
#   6. its dependencies removed again, then installed with the recommends, as `apt install`
#      does by default, and counted.
#   bash scripts/package-root-test.sh ROOT DEB BUILD
set -euo pipefail
cd "$(dirname "$0")/.."
root=$1
deb=$2
build=$3
# The build tree and its sources are copied into the root at their own paths for the user
# install: the home holds neither and lies in neither, whoever's checkout it is.
# The videos' start has a home of its own beside it, so the settings and state it leaves are
# not the later starts'.
home=/home/player
tree_and_sources=("$(realpath "$build")" "$(pwd)" "$(pwd -P)")
overlaps() {
  local path folder
  for path in "${tree_and_sources[@]}"; do
    for folder in "$home" "$home-videos"; do
      case $path/ in "$folder"/*) return 0 ;; esac
      case $folder/ in "$path"/*) return 0 ;; esac
    done
  done
  return 1
}
while overlaps; do home=$home-$RANDOM; done
# What a desktop environment brings and the package must never pull in.
desktop_packages='^(gnome-shell|gdm3|xserver-xorg-core)$'

fail() {
  echo "package root test: $*" >&2
  exit 1
}
in_root() { chroot "$root" /usr/bin/env DEBIAN_FRONTEND=noninteractive "$@"; }
# apt's and the maintainer scripts' chatter is shown only when the step fails.
quietly() {
  local output status=0
  output=$("$@" 2>&1) || status=$?
  [ "$status" -eq 0 ] || fail "$* failed ($status):
$output"
}
# The packages an install would add, one a line.
planned() { in_root apt-get install -s "$@" "$deb" | sed -n 's/^Inst \([^ ]*\) .*/\1/p'; }
installed() {
  in_root dpkg-query -W -f '${db:Status-Status} ${binary:Package}\n' |
    sed -n 's/^installed \([^:]*\).*/\1/p' | sort
}
check_no_desktop() {
  local found
  found=$(grep -E "$desktop_packages" || true)
  [ -z "$found" ] || fail "installing $1 brings a desktop: $(echo $found)"
}

# apt's own summary of an install: how many packages, what it downloads and takes on disk.
summary() {
  in_root apt-get install --assume-no "$@" "$deb" 2>/dev/null |
    sed -n -e 's/^.* upgraded, \([0-9]*\) newly installed.*/\1 packages,/p' \
      -e 's/^Need to get \([^/]*\/\)\{0,1\}\(.*\) of archives\./\2 to download,/p' \
      -e 's/^After this operation, \(.*\) of additional disk space.*/\1 on disk/p' | tr '\n' ' '
}

clean=$(installed)
with=$(planned -o APT::Install-Recommends=true)
echo "$with" | check_no_desktop "with recommends (planned)"
echo "package root test: apt install without recommends: $(summary --no-install-recommends)"
echo "package root test: apt install with recommends: $(summary -o APT::Install-Recommends=true)"

quietly in_root apt-get install -y --no-install-recommends "$deb"
bash scripts/package-video-test.sh "$root" # the web view plays the clips without recommends

# The user, as a desktop install makes the first one.
echo "player:x:1000:1000::$home:/bin/bash" >>"$root/etc/passwd"
echo "player:x:1000:" >>"$root/etc/group"
sed -i 's/^users:x:100:$/users:x:100:player/' "$root/etc/group"
install -d -m 755 -o 1000 -g 1000 "$root$home" "$root$home-videos"

# The registration the program used to write at every start even under the package's entry,
# as a user upgrading from such a build keeps it.
user_entry=$home/.local/share/applications/jp.tennabrook.velquist-url.desktop
mkdir -p "$root$(dirname "$user_entry")" "$root$home/.config"
printf '%s\n' '[Desktop Entry]' 'Type=Application' 'Name=ベルキス' 'NoDisplay=true' \
  'Exec="/usr/bin/velquist" %u' 'Terminal=false' 'MimeType=x-scheme-handler/velquist;' \
  >"$root$user_entry"
printf '%s\n' '[Default Applications]' \
  'x-scheme-handler/velquist=jp.tennabrook.velquist-url.desktop' \
  'x-scheme-handler/https=firefox-esr.desktop' '' '[Added Associations]' \
  'x-scheme-handler/velquist=jp.tennabrook.velquist-url.desktop;' \
  >"$root$home/.config/mimeapps.list"
chown -R 1000:1000 "$root$home"

bash scripts/package-start-test.sh "$root" "$home"
# The package's entry hands the links to the program, so the user keeps nothing of it.
[ ! -e "$root$user_entry" ] || fail "the program left its per-user link entry under the package's"
! grep -q velquist-url "$root$home/.config/mimeapps.list" ||
  fail "the user's mimeapps.list still names the per-user link entry"
grep -qx 'x-scheme-handler/https=firefox-esr.desktop' "$root$home/.config/mimeapps.list" ||
  fail "the user's own handler choice was lost"

# Still with the Depends alone: the web view plays the tool's clips without a line per video
# in the journal.
clip=$(mktemp --suffix=.mp4)
"$build/tools/velquist_sample_clip" "$clip" || fail "the sample clip could not be made"
status=0
bash scripts/package-start-test.sh "$root" "$home-videos" --videos "$clip" || status=$?
rm -rf "$clip" "$root$home-videos"
[ "$status" -eq 0 ] || exit "$status"

# Every desktop has these; desktop-file-utils' trigger writes the handler cache xdg-open reads.
quietly in_root apt-get install -y --no-install-recommends xdg-utils desktop-file-utils \
  libglib2.0-bin
bash scripts/package-start-test.sh "$root" "$home" --links

# Every velquist:// handler the desktop could still find: entries listing the scheme must
# start a program that exists, and every handler list may only name entries that exist.
check_handlers() {
  local applications=("$home/.local/share/applications" /usr/local/share/applications
    /usr/share/applications)
  local dir entry program list id found
  for dir in "${applications[@]}"; do
    for entry in "$root$dir"/*.desktop; do
      [ -f "$entry" ] && grep -q '^MimeType=.*x-scheme-handler/velquist;' "$entry" || continue
      program=$(sed -n 's/^Exec="\{0,1\}\([^" ]*\).*/\1/p' "$entry" | head -n 1)
      [ -e "$root$program" ] ||
        fail "${entry#"$root"} hands velquist:// links to missing $program ($1)"
    done
  done
  for list in "$root$home/.config/mimeapps.list" "$root/etc/xdg/mimeapps.list" \
    "$root$home/.local/share/applications/mimeapps.list" \
    "$root$home/.local/share/applications/mimeinfo.cache" \
    "$root/usr/share/applications/mimeapps.list" "$root/usr/share/applications/defaults.list" \
    "$root/usr/share/applications/mimeinfo.cache"; do
    [ -f "$list" ] || continue
    for id in $(sed -n 's/^x-scheme-handler\/velquist *= *//p' "$list" | tr ';' ' '); do
      found=
      for dir in "${applications[@]}"; do [ -e "$root$dir/$id" ] && found=1; done
      [ -n "$found" ] || fail "${list#"$root"} names the missing velquist:// handler $id ($1)"
    done
  done
  echo "package root test: no velquist:// handler names a missing entry or program ($1)"
}

quietly in_root apt-get remove -y --purge velquist
check_handlers "the package removed"

. scripts/package-user-test.sh

# Back to the clean root's packages, the downloaded archives kept, then apt's default install.
# Autoremove keeps what Debian ranks required (mount): those go by name.
quietly in_root apt-get autoremove -y --purge
left=$(comm -13 <(echo "$clean") <(installed))
[ -z "$left" ] || quietly in_root apt-get purge -y $left
[ "$(installed)" = "$clean" ] || fail "the removal left other packages than the clean root's:
$(diff <(echo "$clean") <(installed) || true)"
quietly in_root apt-get install -y -o APT::Install-Recommends=true "$deb"
added=$(comm -13 <(echo "$clean") <(installed))
echo "$added" | check_no_desktop "with recommends"
echo "package root test: installed with recommends: $(echo "$added" | wc -l) packages"
