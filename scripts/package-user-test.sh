# Sourced by package-root-test.sh once the package is removed (xdg-utils, desktop-file-utils
# and gio stay; root, home, build, fail, quietly, in_root and check_handlers come from there):
# the README's user install of the release build tree BUILD beside that tree, as the user
# (uid 1000, in the group users) has them. The tree is copied into the root at its own path,
# since the install scripts CMake wrote name it and the sources by their full paths; the copy
# holds those scripts, the files they install and the program.
#   1. the user's mimeapps.list kept read-only (0444), of the group users (0640), and in a
#      dotfiles folder (0600) linked into place: `cmake --install BUILD --prefix ~/.local`
#      leaves each as it is (link, mode, owner, group, bytes); the installed program's first
#      run then adds its velquist:// default through the link and keeps the mode and group, or
#      leaves the read-only list alone and says so;
#   2. then the build tree's program run, the installed one run, the build tree deleted, the
#      installed one run again: after each step a link opened by xdg-open (no desktop named
#      and GNOME) and by gio open starts the installed program, no other copy, and reaches it;
#   3. removed and cleared as the README says: no handler names a missing entry or program,
#      nothing in the home names the removed program, and the list is still a link;
#   4. a build tree's program run alone, then deleted (its entry then names a missing
#      program); installed again, a copy from elsewhere run beside the install, then the
#      installed one: no handler names a missing program after either; removed again.

tree=$(realpath "$build")
source_dir=$(pwd)
tree_program=$tree/app/shell/velquist
user_program=$home/.local/bin/velquist
url_entry=$home/.local/share/applications/jp.tennabrook.velquist-url.desktop
# Kept outside the tree and the home, as the README asks of a user who deletes the tree.
manifest=/tmp/velquist-install-manifest.txt

list=$home/.config/mimeapps.list
program_log=$(mktemp)

# A command in the root as the user's shell runs it there.
as_user() {
  chroot --userspec=1000:1000 --groups=1000,100 "$root" \
    /usr/bin/env -i HOME="$home" LANG=C.UTF-8 PATH=/usr/bin:/bin "$@"
}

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
  # cp --parents gives each folder it makes the mode of the one it copies: a checkout under a
  # private folder (mktemp -d makes it 0700) would keep the user out of the copied tree.
  local dir
  for dir in "$tree" "$source_dir"; do
    while [ "$dir" != / ] && [ "$dir" != . ]; do
      if [ -d "$root$dir" ]; then chmod a+rx "$root$dir"; fi
      dir=$(dirname "$dir")
    done
  done
  # The install writes its manifest and the entry it makes into the tree, the user's own.
  chown -R 1000:1000 "$root$tree"
}

install_for_user() {
  quietly as_user cmake --install "$tree" --prefix "$home/.local"
  cp "$root$tree/install_manifest.txt" "$root$manifest"
}

# Puts the user's handler list in place in one of the shapes users keep it, with no velquist://
# line: readonly (0444), group (0640, of the group users) or link (0600, in a dotfiles folder).
shape_list() {
  local file=$root$list
  rm -rf "${root:?}$list" "${root:?}$home/dotfiles"
  if [ "$1" = link ]; then
    install -d -o 1000 -g 1000 "$root$home/dotfiles"
    file=$root$home/dotfiles/mimeapps.list
    ln -s ../dotfiles/mimeapps.list "$root$list"
    chown -h 1000:1000 "$root$list"
  fi
  printf '%s\n' '[Default Applications]' 'x-scheme-handler/https=firefox-esr.desktop' >"$file"
  case $1 in
    readonly) chown 1000:1000 "$file" && chmod 444 "$file" ;;
    group) chown 1000:100 "$file" && chmod 640 "$file" ;;
    link) chown 1000:1000 "$file" && chmod 600 "$file" ;;
  esac
}
# What the user sees of the list: a link and where it leads, the mode, owner and group of the
# file it reaches.
list_form() {
  if [ -L "$root$list" ]; then echo "link to $(readlink "$root$list")"; fi
  stat -L -c '%a %u:%g' "$root$list"
}

# The README's install with the list in each shape, and the installed program's first run.
try_list_shapes() {
  local shape form bytes written
  written=$(printf '%s\n' '[Default Applications]' \
    'x-scheme-handler/velquist=jp.tennabrook.velquist.desktop' \
    'x-scheme-handler/https=firefox-esr.desktop')
  for shape in readonly group link; do
    shape_list "$shape"
    form=$(list_form)
    bytes=$(cat "$root$list")
    install_for_user
    [ "$(list_form)" = "$form" ] && [ "$(cat "$root$list")" = "$bytes" ] ||
      fail "the user install changed the $shape mimeapps.list: $(list_form) $(cat "$root$list")"
    VELQUIST_PACKAGE_START_LOG=$program_log run_copy "$user_program"
    [ "$(list_form)" = "$form" ] ||
      fail "the installed program changed the $shape mimeapps.list's form: $form -> $(list_form)"
    if [ "$shape" = readonly ]; then
      [ "$(cat "$root$list")" = "$bytes" ] || fail "the installed program wrote a read-only list"
      grep -q "$list is read-only; " "$program_log" ||
        fail "the installed program did not say it left the read-only list: $(cat "$program_log")"
    else
      [ "$(cat "$root$list")" = "$written" ] ||
        fail "the installed program's first run wrote the $shape list as: $(cat "$root$list")"
    fi
    echo "package user test: the $shape mimeapps.list kept its form through the install and the first run"
  done
}

# The README's removal of the user install, and the clearing of what it leaves.
remove_user_install() {
  as_user xargs -d '\n' rm -f -- <"$root$manifest"
  as_user sed -i --follow-symlinks \
    '/^x-scheme-handler\/velquist=jp\.tennabrook\.velquist\.desktop$/d' "$list"
  [ -L "$root$list" ] || fail "the README's clearing replaced the linked mimeapps.list ($1)"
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

try_list_shapes
links_reach_install "the install and its first run"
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
rm -rf "${root:?}$tree" "${root:?}$manifest" "$program_log"
echo "package user test: the user install kept the velquist:// links through the build tree's runs"
