# Run by `cmake --install`: makes the matching rule's reference vectors for
# the installed app from its installed model, readable by every user of it
# (they are the vectors of fixed texts, nothing of anyone's). Inputs: TOOL
# (orvane-match-reference in the build tree), PREFIX (the install prefix) and
# DESTDIR (a staged install names files that are not yet where they will be,
# and makes none: the app embeds them at its first search then).
if(NOT "${DESTDIR}" STREQUAL "")
  return()
endif()
set(folder "${PREFIX}/share/orvane/window-search")
execute_process(COMMAND "${TOOL}" --installed-in "${PREFIX}" "${folder}")
if(EXISTS "${folder}/match-reference.bin")
  file(CHMOD "${folder}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                                     WORLD_READ WORLD_EXECUTE)
  file(CHMOD "${folder}/match-reference.bin" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  message(STATUS "Installing: ${folder}/match-reference.bin")
endif()
