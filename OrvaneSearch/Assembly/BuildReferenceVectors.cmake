# Run by the build: makes the matching rule's reference vectors in FOLDER
# with TOOL (orvane-match-reference). A tool that fails fails no build: the
# app then embeds the texts at its first search, as without a model. A file
# found up to date is left as it is, and its time moves on, so the next build
# does not look at it again.
execute_process(COMMAND "${TOOL}" "${FOLDER}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(WARNING "orvane-match-reference ended with ${result}: the first window search embeds the reference texts itself")
endif()
if(EXISTS "${FOLDER}/match-reference.bin")
  file(TOUCH_NOCREATE "${FOLDER}/match-reference.bin")
endif()
