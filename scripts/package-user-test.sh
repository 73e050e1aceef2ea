# Sourced by package-root-test.sh once the package is removed (xdg-utils, desktop-file-utils
# and gio stay; root, home, build, fail, quietly, in_root and check_handlers come from there):
# the README's user install of the release build tree BUILD beside that tree, as a user has
# them. The tree is copied into the root at its own path, since the install scripts CMake wrote
# name it and the sources by their full paths; the copy holds those scripts, the files they
# install and the program.
#   1. installed with `cmake --install BUILD --prefix ~/.local`, then the build tree's program
#      run, the installed one run, the build tree deleted, the installed one run again: after
#      each step a link opened by xdg-open (no desktop named and GNOME) and by gio open starts
#      the installed program, no other copy, and reaches it;
#   2. removed and cleared as the README says: no handler names a missing entry or program,
#      and nothing in the home names the removed program;
#   3. a build tree's program run alone, then deleted (its entry then names a missing
#      program); installed again, a copy from elsewhere run beside the install, then the
#      installed one: no handler names a missing program after either; removed again.

tree=$(realpath "$build")
source_dir=$(pwd)
tree_program=$tree/app/shell/velquist
user_program=$home/.local/bin/velquist
url_entry=$home/.local/share/applications/jp.tennabrook.velquist-url.desktop
# Kept outside the tree and the home, as the README asks of a user who deletes the tree.
manifest=/tmp/velquist-install-manifest.txt

# A command in the root as the user's shell runs it there.
as_user() { chroot "$root" /usr/bin/env -i HOME="$home" LANG=C.UTF-8 PATH=/usr/bin:/bin "$@"; }

copy_build_tree() {
  local file
  {
    find "$tree" -name cmake_install.cmake -print
    echo "$tree_program"
    find "$tree" -name cmake_install.cmake -exec grep -ho '"/[^"]*"' {} + | tr -d '"'
  } | sort -u | while IFS= read -r file; do
    case $file in
      "$tree"/* | "$source_dir"/*) if [ -f "$file" ]; then cp --parents -- "$file" "$root"; fi ;;
    esac
  done
}

install_for_user() {
  quietly as_user cmake --install "$tree" --prefix "$home/.local"
  cp "$root$tree/install_manifest.txt" "$root$manifest"
  grep -qx 'x-scheme-handler/velquist=jp.tennabrook.velquist.desktop' \
    "$root$home/.config/mimeapps.list" || fail "the user install wrote no velquist:// default"
}

# The README's removal of the user install, and the clearing of what it leaves.
remove_user_install() {
  as_user xargs -d '\n' rm -f -- <"$root$manifest"
  as_user sed -i --follow-symlinks \
    '/^x-scheme-handler\/velquist=jp\.tennabrook\.velquist\.desktop$/d' \
    "$home/.config/mimeapps.list"
  as_user rmdir "$home/.local/share/doc/velquist"
  as_user find "$home/.local/share/icons/hicolor" -type d -empty -delete
  check_handlers "$1"
  ! grep -rqsF "$user_program" "$root$home" ||
    fail "the home still names the removed $user_program ($1): $(grep -rlsF "$user_program" "$root$home")"
}

run_copy() { bash scripts/package-start-test.sh "$root" "$home" "$1"; }
links_reach_install() {
  echo "package user test: links after $1"
  bash scripts/package-start-test.sh "$root" "$home" --links "$user_program"
}

# [ "$root" != / ] guards every removal below, which all start with "$root".
[ -d "$root" ] && [ "$(realpath "$root")" != / ] || fail "no root to work in: $root"
quietly in_root apt-get install -y --no-install-recommends cmake
copy_build_tree

install_for_user
links_reach_install "the install"
run_copy "$tree_program"
links_reach_install "the build tree ran"
run_copy "$user_program"
links_reach_install "the installed program ran"
rm -rf "${root:?}$tree"
links_reach_install "the build tree was deleted"
run_copy "$user_program"
links_reach_install "the installed program ran again"
remove_user_install "the user install removed"

mkdir -p "$root$home/build"
cp "$tree_program" "$root$home/build/velquist"
run_copy "$home/build/velquist"
rm -rf "${root:?}$home/build"
[ -e "$root$url_entry" ] || fail "the build tree alone wrote no link entry of its own"
copy_build_tree
install_for_user
run_copy "$tree_program"
check_handlers "a copy from elsewhere ran beside the install after a build tree was deleted"
run_copy "$user_program"
check_handlers "the installed program ran"
remove_user_install "the user install removed again"
rm -rf "${root:?}$tree" "${root:?}$manifest"
echo "package user test: the user install kept the velquist:// links through the build tree's runs"
