# orvane_wayland_protocols(<target> PROTOCOLS <xml files...>)
# A static library of the client code wayland-scanner writes at build time for
# each protocol file: "<name>-client-protocol.h" (included by that name) and
# the interface tables. The XML comes from Debian's wayland-protocols
# (ORVANE_WAYLAND_PROTOCOLS_DIR) and from the crates' files scripts/setup-deps
# fetches (ORVANE_WLR_PROTOCOLS_DIR, ORVANE_MISC_PROTOCOLS_DIR, and
# ORVANE_STAGING_PROTOCOLS_DIR for the staging protocols newer than Debian's).
find_package(PkgConfig REQUIRED)
pkg_check_modules(ORVANE_WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_get_variable(ORVANE_WAYLAND_SCANNER_DEFAULT wayland-scanner wayland_scanner)
pkg_get_variable(ORVANE_WAYLAND_PROTOCOLS_DEFAULT wayland-protocols pkgdatadir)
find_program(ORVANE_WAYLAND_SCANNER NAMES wayland-scanner HINTS "${ORVANE_WAYLAND_SCANNER_DEFAULT}")
if(NOT ORVANE_WAYLAND_SCANNER)
  message(FATAL_ERROR "wayland-scanner not found: scripts/setup-deps installs libwayland-bin")
endif()
if(NOT ORVANE_WAYLAND_PROTOCOLS_DEFAULT)
  set(ORVANE_WAYLAND_PROTOCOLS_DEFAULT /usr/share/wayland-protocols)
endif()
set(ORVANE_WAYLAND_PROTOCOLS_DIR "${ORVANE_WAYLAND_PROTOCOLS_DEFAULT}"
    CACHE PATH "Folder of the wayland-protocols XML files (Debian's wayland-protocols)")
set(ORVANE_WLR_PROTOCOLS_DIR "${ORVANE_DEPS_DIR}/wayland-protocols-wlr-0.3.12"
    CACHE PATH "Folder of the wlroots protocol XML files (crate wayland-protocols-wlr 0.3.12, from scripts/setup-deps)")
set(ORVANE_MISC_PROTOCOLS_DIR "${ORVANE_DEPS_DIR}/wayland-protocols-misc-0.3.12"
    CACHE PATH "Folder of the virtual keyboard and input method XML files (crate wayland-protocols-misc 0.3.12)")
set(ORVANE_STAGING_PROTOCOLS_DIR "${ORVANE_DEPS_DIR}/wayland-protocols-0.32.13"
    CACHE PATH "Folder of the staging protocol XML files newer than Debian's (crate wayland-protocols 0.32.13)")

function(orvane_wayland_protocols target)
  cmake_parse_arguments(ARG "" "" "PROTOCOLS" ${ARGN})
  set(outDir "${CMAKE_CURRENT_BINARY_DIR}/${target}")
  file(MAKE_DIRECTORY "${outDir}")
  set(sources "")
  set(headers "")
  foreach(xml IN LISTS ARG_PROTOCOLS)
    if(NOT EXISTS "${xml}")
      message(FATAL_ERROR "Wayland protocol file ${xml} is missing: run scripts/setup-deps "
                          "(it installs wayland-protocols and fetches the protocol crates)")
    endif()
    get_filename_component(name "${xml}" NAME_WE)
    set(header "${outDir}/${name}-client-protocol.h")
    set(code "${outDir}/${name}-protocol.c")
    add_custom_command(
      OUTPUT "${header}"
      COMMAND "${ORVANE_WAYLAND_SCANNER}" client-header "${xml}" "${header}"
      DEPENDS "${xml}"
      COMMENT "wayland-scanner: ${name} client header"
      VERBATIM)
    add_custom_command(
      OUTPUT "${code}"
      COMMAND "${ORVANE_WAYLAND_SCANNER}" private-code "${xml}" "${code}"
      DEPENDS "${xml}"
      COMMENT "wayland-scanner: ${name} interfaces"
      VERBATIM)
    list(APPEND sources "${code}")
    list(APPEND headers "${header}")
  endforeach()
  add_library(${target} STATIC ${sources} ${headers})
  target_include_directories(${target} PUBLIC "${outDir}")
  target_link_libraries(${target} PUBLIC PkgConfig::ORVANE_WAYLAND_CLIENT)
  # The generated C is the scanner's, not ours.
  target_compile_options(${target} PRIVATE -w)
endfunction()
