# Run by `cmake --install`: writes share/applications/orvane.desktop with the
# installed binary's absolute path and makes it the handler of orvane:// URLs.
# KWin grants the Wayland interfaces a desktop file names to the executable
# its Exec gives (it matches the client's /proc/PID/exe against Exec's program,
# symbolic links resolved; the file's name does not matter): fake input, for
# dictation's paste and typing and the agent's input under Plasma; the key
# states, for the chords (KWin 6.7 offers them to every client, 6.3 only to a
# program that names them); and the restricted D-Bus interfaces it names:
# ScreenShot2, for window search's images. KWin 6.7 reads the applications'
# desktop files as it starts; 6.3 looks them up in KService's cache, which
# follows new files while it runs.
# Inputs: PREFIX (the install prefix) and DESTDIR (staged installs register nothing).
set(applications "${DESTDIR}${PREFIX}/share/applications")
file(MAKE_DIRECTORY "${applications}")
set(binary "${PREFIX}/bin/orvane")
# Exec quoting of the desktop-entry rules: a path holding a reserved character
# goes in double quotes with ", `, $ and \ escaped, then each backslash is
# doubled for the string value. A plain path stays unquoted, which the generic
# xdg-open needs.
string(REPLACE "%" "%%" quoted "${binary}")
if(binary MATCHES "[] \t\"'\\><~|&;$*?#()`[]")
  string(REPLACE "\\" "\\\\\\\\" quoted "${quoted}")
  string(REPLACE "\"" "\\\\\"" quoted "${quoted}")
  string(REPLACE "`" "\\\\`" quoted "${quoted}")
  string(REPLACE "$" "\\\\$" quoted "${quoted}")
  set(quoted "\"${quoted}\"")
endif()
file(WRITE "${applications}/orvane.desktop"
"[Desktop Entry]
Type=Application
Name=Orvane
Comment=Window moves by modifier chords, dictation, window search
Exec=${quoted} %u
Terminal=false
NoDisplay=true
Categories=Utility;
MimeType=x-scheme-handler/orvane;
X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input,org_kde_kwin_keystate
X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2
")
message(STATUS "Installing: ${applications}/orvane.desktop")
if(NOT DESTDIR)
  find_program(XDG_MIME xdg-mime)
  if(XDG_MIME)
    execute_process(COMMAND "${XDG_MIME}" default orvane.desktop x-scheme-handler/orvane RESULT_VARIABLE status)
    if(status EQUAL 0)
      message(STATUS "Registered orvane.desktop as the handler of orvane:// URLs")
    else()
      message(WARNING "xdg-mime could not register orvane.desktop for orvane:// URLs")
    endif()
  else()
    message(WARNING "xdg-mime is missing (package xdg-utils): orvane:// URLs are not registered")
  endif()
  find_program(UPDATE_DESKTOP_DATABASE update-desktop-database)
  if(UPDATE_DESKTOP_DATABASE)
    execute_process(COMMAND "${UPDATE_DESKTOP_DATABASE}" "${applications}" OUTPUT_QUIET ERROR_QUIET)
  endif()
endif()
