# orvane_library(<target> SOURCES <files...> [PUBLIC_LIBS <libs...>] [PRIVATE_LIBS <libs...>])
# A static library whose headers sit beside its sources and are included by module
# path from the repository root ("OrvaneKit/Input/Modifier.h").
function(orvane_library target)
  cmake_parse_arguments(ARG "" "" "SOURCES;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  add_library(${target} STATIC ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${target} PUBLIC ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
endfunction()

# orvane_test(<target> SOURCES <files...> LIBS <libs...>)
# One GoogleTest executable per module, registered with CTest under its own name.
function(orvane_test target)
  cmake_parse_arguments(ARG "" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} OrvaneTestSupport GTest::gmock GTest::gtest_main)
  add_test(NAME ${target} COMMAND ${target})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  set_tests_properties(${target} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
endfunction()

# orvane_bench(<target> SOURCES <files...> LIBS <libs...>)
# Google Benchmark executables: built by default, never run by the tests.
function(orvane_bench target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

# orvane_kit_folder(<folder> [FLOORS <folders...>] [PUBLIC_LIBS <libs...>] [PRIVATE_LIBS <libs...>])
# One OrvaneKit folder as a static library of its own, OrvaneKit<Folder>
# ("Support/HTTP" becomes OrvaneKitSupportHTTP), linking only the folders it
# stands on. The folder and its floors are recorded for the layering test,
# which fails when a file includes a folder that is not below its own.
function(orvane_kit_folder_target out folder)
  string(REPLACE "/" "" name "${folder}")
  set(${out} "OrvaneKit${name}" PARENT_SCOPE)
endfunction()

function(orvane_kit_folder folder)
  cmake_parse_arguments(ARG "" "" "FLOORS;PUBLIC_LIBS;PRIVATE_LIBS" ${ARGN})
  orvane_kit_folder_target(target "${folder}")
  set(floorTargets "")
  foreach(floor IN LISTS ARG_FLOORS)
    orvane_kit_folder_target(floorTarget "${floor}")
    list(APPEND floorTargets ${floorTarget})
  endforeach()
  add_library(${target} STATIC)
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
  target_link_libraries(${target} PUBLIC ${floorTargets} ${ARG_PUBLIC_LIBS} PRIVATE ${ARG_PRIVATE_LIBS})
  list(JOIN ARG_FLOORS " " floors)
  set_property(GLOBAL APPEND PROPERTY ORVANE_KIT_FLOORS "${folder}: ${floors}")
  set_property(GLOBAL APPEND PROPERTY ORVANE_KIT_TARGETS ${target})
endfunction()

# orvane_test_under_root_sway(<target> [FILTER <gtest filter>])
# Registers <target> once more as <target>.RootSway: the same tests (or those
# the filter picks) under the sway of the desktop root, a current release,
# besides the host's own sway.
function(orvane_test_under_root_sway target)
  cmake_parse_arguments(ARG "" "FILTER" "" ${ARGN})
  set(arguments "")
  if(ARG_FILTER)
    set(arguments "--gtest_filter=${ARG_FILTER}")
  endif()
  add_test(NAME ${target}.RootSway COMMAND ${target} ${arguments})
  get_test_property(${target} TIMEOUT timeout)
  set_tests_properties(${target}.RootSway PROPERTIES TIMEOUT ${timeout} ENVIRONMENT "ORVANE_TEST_SWAY=root")
endfunction()
