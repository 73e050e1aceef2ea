# Run by `cmake --install` (see desktop_install.cmake): installs the desktop entry with the
# installed program's path in every Exec (its "Quit" action's too) through file(INSTALL), so
# the entry is listed in install_manifest.txt with the other files.
# In: entry_source, staging (a folder of the build tree), identifier, bindir, datadir, and the
# install's CMAKE_INSTALL_PREFIX.
if(IS_ABSOLUTE "${bindir}")
  set(program "${bindir}/velquist")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${bindir}/velquist")
endif()
if(IS_ABSOLUTE "${datadir}")
  set(applications "${datadir}/applications")
else()
  set(applications "${CMAKE_INSTALL_PREFIX}/${datadir}/applications")
endif()

# Exec quoting as the program writes its own entries: % doubled; double quotes, with ", `, $
# and \ escaped, only around a path holding a character the Desktop Entry rules reserve
# (xdg-open on a desktop it does not know runs nothing for a quoted program); then each \
# doubled again as a string value.
string(REPLACE "%" "%%" quoted "${program}")
if(quoted MATCHES "[ \t\"'\\\\><~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" quoted "${quoted}")
  string(REPLACE "\"" "\\\"" quoted "${quoted}")
  string(REPLACE "`" "\\`" quoted "${quoted}")
  string(REPLACE "$" "\\$" quoted "${quoted}")
  set(quoted "\"${quoted}\"")
endif()
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "\t" "\\t" quoted "${quoted}")

file(READ "${entry_source}" entry)
string(REPLACE "Exec=velquist " "Exec=${quoted} " entry "${entry}")
file(WRITE "${staging}/${identifier}.desktop" "${entry}")
# file(INSTALL) keeps an installed file whose time matches its source's, which a staging file
# rewritten within the same second for another prefix would.
file(REMOVE "$ENV{DESTDIR}${applications}/${identifier}.desktop")
file(INSTALL DESTINATION "${applications}" TYPE FILE FILES "${staging}/${identifier}.desktop")

# The folder's handler cache is brought up to date, as a package's trigger does for
# /usr/share/applications: GLib's openers (gio open, xdg-open under GNOME or XFCE) find an
# entry only through a default in mimeapps.list or this cache, and the user's list may be
# read-only or a link that leads nowhere. In the user's own data folder the installed program
# keeps the velquist:// line of the cache again when it runs, and the README's removal
# brings the cache up to date after the entry is gone.
if("$ENV{DESTDIR}" STREQUAL "")
  find_program(update_desktop_database update-desktop-database)
  if(update_desktop_database)
    execute_process(COMMAND "${update_desktop_database}" -q "${applications}")
  endif()
endif()
