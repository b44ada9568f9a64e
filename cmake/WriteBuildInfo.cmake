# cmake -DOUTPUT=<file> -DNAME=<name> -DVERSION=<version> -DBUILD_TYPE=<type>
#       -DCOMPILER=<compiler> -DSOURCE_DIR=<checkout> -P WriteBuildInfo.cmake
# Writes the build description the binary prints for --buildinfo, as one line
# of JSON (the printed form is the file as it is). Run at build time, so the
# commit and the time are those of the build.
function(json_string out value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  set(${out} "\"${value}\"" PARENT_SCOPE)
endfunction()

set(fields "")
foreach(pair "name;${NAME}" "version;${VERSION}")
  list(GET pair 0 key)
  list(GET pair 1 value)
  json_string(value "${value}")
  list(APPEND fields "\"${key}\": ${value}")
endforeach()

find_package(Git QUIET)
if(GIT_FOUND AND EXISTS "${SOURCE_DIR}")
  execute_process(COMMAND "${GIT_EXECUTABLE}" -C "${SOURCE_DIR}" rev-parse HEAD
                  OUTPUT_VARIABLE commit OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE gitResult ERROR_QUIET)
  if(gitResult EQUAL 0 AND NOT commit STREQUAL "")
    json_string(commit "${commit}")
    list(APPEND fields "\"commit\": ${commit}")
  endif()
endif()

json_string(buildType "${BUILD_TYPE}")
json_string(compiler "${COMPILER}")
string(TIMESTAMP builtAt "%Y-%m-%dT%H:%M:%SZ" UTC)
json_string(builtAt "${builtAt}")
list(APPEND fields "\"buildType\": ${buildType}" "\"compiler\": ${compiler}" "\"buildTime\": ${builtAt}")

list(JOIN fields ", " body)
# No newline after the closing brace: --buildinfo adds one when it prints.
file(WRITE "${OUTPUT}.tmp" "{${body}}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
