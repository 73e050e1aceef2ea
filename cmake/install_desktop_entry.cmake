# Run by `cmake --install` (see desktop_install.cmake): writes the desktop entry with the
# installed program's path in every Exec (its "Quit" action's too) and refreshes the folder's
# handler cache. Installed into the user's own data folder, the entry also becomes the user's
# velquist:// handler.
# In: entry_source, identifier, bindir, datadir, and the install's CMAKE_INSTALL_PREFIX.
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

# Exec quoting: one double-quoted argument with ", `, $ and \ escaped, then each \ doubled
# again as a string value, and % doubled.
string(REPLACE "\\" "\\\\" quoted "${program}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")

file(READ "${entry_source}" entry)
string(REPLACE "Exec=velquist " "Exec=\"${quoted}\" " entry "${entry}")
set(target "$ENV{DESTDIR}${applications}/${identifier}.desktop")
message(STATUS "Installing: ${target}")
file(WRITE "${target}" "${entry}")

if("$ENV{DESTDIR}" STREQUAL "")
  find_program(update_desktop_database update-desktop-database)
  if(update_desktop_database)
    execute_process(COMMAND "${update_desktop_database}" -q "${applications}")
  endif()
  set(user_data "$ENV{XDG_DATA_HOME}")
  if(NOT IS_ABSOLUTE "${user_data}")
    set(user_data "$ENV{HOME}/.local/share")
  endif()
  file(REAL_PATH "${applications}" applications_real)
  file(REAL_PATH "${user_data}/applications" user_applications)
  find_program(xdg_mime xdg-mime)
  if(xdg_mime AND applications_real STREQUAL user_applications)
    execute_process(COMMAND "${xdg_mime}" default "${identifier}.desktop" x-scheme-handler/velquist)
  endif()
endif()
