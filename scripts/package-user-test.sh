# Sourced by package-root-test.sh once the package is removed (xdg-utils, desktop-file-utils
# and gio stay; root, home, build, fail, quietly, in_root and check_handlers come from there):
# the README's user install of the release build tree BUILD beside that tree, as the user
# (uid 1000, in the group users) has them, in a home made afresh from /etc/skel. The tree is
# copied into the root at its own path, since the install scripts CMake wrote name it and the
# sources by their full paths; the copy holds those scripts, the files they install and the
# program.
#   1. the user's mimeapps.list in each shape users keep it: read-only (0444), of the group
#      users (0640), of the group adm the user is not in (0640), in a dotfiles folder (0600)
#      linked into place, a link to a dotfiles folder not there, hard-linked with a dotfiles
#      copy, and none: `cmake --install BUILD --prefix ~/.local` leaves each as it is (link,
#      mode, owner, group, link count, bytes); the installed program's first run then adds its
#      velquist:// default (through the link, keeping mode and group; a missing list made), or
#      leaves the list alone and says why; after each, a link opened by gio open and by
#      xdg-open with no desktop named, under GNOME and under XFCE starts the installed program,
#      no other copy, and reaches it;
#   2. then the build tree's program run, the installed one run, the build tree deleted, the
#      installed one run again: after each step the links reach the installed program again;
#   3. removed and cleared as the README says: no handler names a missing entry or program,
#      nothing in the home names the removed program, and the list keeps the shape it had
#      before the install (a list the tool made is gone);
#   4. a build tree's program under a folder whose name holds a blank run alone: every opener
#      starts it; then deleted (its entry then names a missing program); installed again, a
#      copy from elsewhere run beside the install, then the installed one: no handler names a
#      missing program after either; removed again, with the tool's own files: what is left
#      in the home beside what /etc/skel gave it is listed, and only the folders the README
#      names as left may be among it.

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
# line: readonly (0444), group (0640, of the group users), othergroup (0640, of the group adm,
# which the user is not in), link (0600, in a dotfiles folder), dangling (a link to a dotfiles
# folder not checked out), hardlink (0600, hard-linked with a dotfiles copy) or none.
shape_list() {
  local file=$root$list
  rm -rf "${root:?}$list" "${root:?}$home/dotfiles"
  install -d -o 1000 -g 1000 "$root$home/.config"
  case $1 in
    none) return ;;
    link | dangling)
      ln -s ../dotfiles/mimeapps.list "$root$list"
      chown -h 1000:1000 "$root$list"
      [ "$1" = link ] || return 0
      install -d -o 1000 -g 1000 "$root$home/dotfiles"
      file=$root$home/dotfiles/mimeapps.list
      ;;
  esac
  printf '%s\n' '[Default Applications]' 'x-scheme-handler/https=firefox-esr.desktop' >"$file"
  case $1 in
    readonly) chown 1000:1000 "$file" && chmod 444 "$file" ;;
    group) chown 1000:100 "$file" && chmod 640 "$file" ;;
    othergroup) chown 1000:adm "$file" && chmod 640 "$file" ;;
    link) chown 1000:1000 "$file" && chmod 600 "$file" ;;
    hardlink)
      chown 1000:1000 "$file" && chmod 600 "$file"
      install -d -o 1000 -g 1000 "$root$home/dotfiles"
      ln "$file" "$root$home/dotfiles/mimeapps.list"
      ;;
  esac
}
# What the user sees of the list: a link and where it leads, the mode, owner, group and link
# count of the file it reaches, or that there is none.
list_form() {
  if [ -L "$root$list" ]; then echo "link to $(readlink "$root$list")"; fi
  if [ -e "$root$list" ]; then stat -L -c '%a %u:%g, %h names' "$root$list"; else echo "no file"; fi
}
list_bytes() { cat "$root$list" 2>/dev/null || true; }

# The README's install with the list in each shape, the installed program's first run, and
# links opened by every opener after it. The shape that goes last stays for the steps after.
try_list_shapes() {
  local shape form bytes written said
  written=$(printf '%s\n' '[Default Applications]' \
    'x-scheme-handler/velquist=jp.tennabrook.velquist.desktop' \
    'x-scheme-handler/https=firefox-esr.desktop')
  for shape in readonly othergroup dangling hardlink group link none; do
    shape_list "$shape"
    form=$(list_form)
    bytes=$(list_bytes)
    install_for_user
    [ "$(list_form)" = "$form" ] && [ "$(list_bytes)" = "$bytes" ] ||
      fail "the user install changed the $shape mimeapps.list: $(list_form) $(list_bytes)"
    VELQUIST_PACKAGE_START_LOG=$program_log run_copy "$user_program"
    case $shape in
      readonly) said="$list is read-only; " ;;
      othergroup) said="$list is of the group adm, which this user is not in; " ;;
      dangling) said="cannot read $list" ;;
      hardlink) said="$list has other hard links (2 names in all)" ;;
      *) said= ;;
    esac
    if [ "$shape" = none ]; then
      [ "$(list_form)" = "600 1000:1000, 1 names" ] ||
        fail "the installed program made the missing list as $(list_form)"
      [ "$(list_bytes)" = "$(printf '%s\n' '[Default Applications]' \
        'x-scheme-handler/velquist=jp.tennabrook.velquist.desktop')" ] ||
        fail "the installed program made the missing list as: $(list_bytes)"
    elif [ -n "$said" ]; then
      [ "$(list_form)" = "$form" ] && [ "$(list_bytes)" = "$bytes" ] ||
        fail "the installed program changed the $shape list: $(list_form) $(list_bytes)"
      grep -qF "$said" "$program_log" ||
        fail "the installed program did not say why it left the $shape list: $(cat "$program_log")"
    else
      [ "$(list_form)" = "$form" ] ||
        fail "the installed program changed the $shape mimeapps.list's form: $form -> $(list_form)"
      [ "$(list_bytes)" = "$written" ] ||
        fail "the installed program's first run wrote the $shape list as: $(list_bytes)"
    fi
    echo "package user test: the $shape mimeapps.list kept or made as it should through the install and the first run"
    # The list's shape decides whether an opener finds the handler, not how a running
    # program takes a link.
    links_reach "$user_program" "the install and its first run with the $shape list" --first-links
  done
}

# The README's removal of the user install, and the clearing of what it leaves: the list
# keeps the shape it had before the install, and one the tool made goes.
remove_user_install() {
  local form
  form=$(list_form)
  as_user xargs -d '\n' rm -f -- <"$root$manifest"
  as_user bash -c "$readme_clearing"
  case $form in
    link*) [ "$(list_form)" = "$form" ] ||
      fail "the README's clearing changed the linked mimeapps.list ($1): $form -> $(list_form)" ;;
    *) [ "$(list_form)" = "no file" ] ||
      fail "the README's clearing left the list the tool made ($1): $(list_form) $(list_bytes)" ;;
  esac
  check_handlers "$1"
  ! grep -rqsF "$user_program" "$root$home" ||
    fail "the home still names the removed $user_program ($1): $(grep -rlsF "$user_program" "$root$home")"
  [ -z "$(find "$root$home/.local" -xtype l)" ] ||
    fail "links that lead nowhere are left ($1): $(find "$root$home/.local" -xtype l)"
}

# Every file and folder of the home, by its path inside it.
home_files() { (cd "$root$home" && find . -mindepth 1 | sort); }

run_copy() { bash scripts/package-start-test.sh "$root" "$home" "$1"; }
# Links opened by every opener must start PROGRAM and reach it (and, unless only the starts
# are asked for, reach it again while it runs).
links_reach() {
  echo "package user test: links after $2"
  bash scripts/package-start-test.sh "$root" "$home" "${3:---links}" "$1"
}
links_reach_install() { links_reach "$user_program" "$1"; }

# The README's clearing commands, as written there.
readme_clearing=$(sed -n '/^To clear the line/,/^and, to remove/{/^    /s/^    //p}' README.md)
readme_data_removal=$(sed -n '/^and, to remove your settings/,/^What then stays/{/^    /s/^    //p}' README.md)
[ -n "$readme_clearing" ] && [ -n "$readme_data_removal" ] ||
  fail "the README's removal commands were not found"
# What the README names as left after all of it, when the install or the tool made it.
readme_left='^\./\.(config|cache|local|local/bin|local/share|local/share/applications)$'
readme_left+='|^\./\.cache/(gstreamer-1\.0|mesa_shader_cache)(/|$)'

# [ "$root" != / ] guards every removal below, which all start with "$root".
[ -d "$root" ] && [ "$(realpath "$root")" != / ] || fail "no root to work in: $root"
quietly in_root apt-get install -y --no-install-recommends cmake
copy_build_tree
# A new user's home, as the desktop's installer makes it.
rm -rf "${root:?}$home"
cp -a "$root/etc/skel" "$root$home"
chown -R 1000:1000 "$root$home"
skel=$(home_files)

try_list_shapes
run_copy "$tree_program"
links_reach_install "the build tree ran"
run_copy "$user_program"
links_reach_install "the installed program ran"
rm -rf "${root:?}$tree"
links_reach_install "the build tree was deleted"
run_copy "$user_program"
links_reach_install "the installed program ran again"
remove_user_install "the user install removed"

# xdg-open with no desktop named splits an entry's command at blanks, quotes and all.
spaced_tree="$home/My Games/build"
mkdir -p "$root$spaced_tree"
cp "$tree_program" "$root$spaced_tree/velquist"
chown -R 1000:1000 "$root$home/My Games"
run_copy "$spaced_tree/velquist"
links_reach "$spaced_tree/velquist" "a build tree under \"My Games\" ran alone"
rm -rf "${root:?}$home/My Games"
[ -e "$root$url_entry" ] || fail "the build tree alone wrote no link entry of its own"
copy_build_tree
install_for_user
run_copy "$tree_program"
check_handlers "a copy from elsewhere ran beside the install after a build tree was deleted"
run_copy "$user_program"
check_handlers "the installed program ran"
remove_user_install "the user install removed again"
as_user bash -c "$readme_data_removal"
left=$(comm -13 <(echo "$skel") <(home_files))
echo "package user test: left in the home after the README's removal:" $left
unnamed=$(echo "$left" | grep -Ev "$readme_left" || true)
[ -z "$unnamed" ] || fail "the README's removal leaves what it does not name:" $unnamed
rm -rf "${root:?}$tree" "${root:?}$manifest" "$program_log"
echo "package user test: the user install kept the velquist:// links through the build tree's runs"
