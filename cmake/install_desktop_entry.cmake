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

# Installed into the user's own data folder, the entry is left for the installed program to
# make the user's velquist:// handler when it first runs: it alone writes the user's
# mimeapps.list, through a link and keeping its mode and group, and leaves a read-only list
# alone. A handler cache written beside the entry would outlive its removal by the manifest
# and keep naming it. Elsewhere the folder's handler cache is refreshed.
if("$ENV{DESTDIR}" STREQUAL "")
  set(user_data "$ENV{XDG_DATA_HOME}")
  if(NOT IS_ABSOLUTE "${user_data}")
    set(user_data "$ENV{HOME}/.local/share")
  endif()
  file(REAL_PATH "${applications}" applications_real)
  file(REAL_PATH "${user_data}/applications" user_applications)
  if(NOT applications_real STREQUAL user_applications)
    find_program(update_desktop_database update-desktop-database)
    if(update_desktop_database)
      execute_process(COMMAND "${update_desktop_database}" -q "${applications}")
    endif()
  endif()
endif()
