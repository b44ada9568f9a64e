# cmake -DROOT=<checkout> -P CheckDesktopIncludes.cmake
# Fails when a file outside OrvanePlatform and the backend's one place
# (OrvaneApp/Backend) includes an X11 or Wayland header, or a header of the
# platform layer's X11, sway or Wayland services: everything else holds the
# interfaces the backend hands out. Tests, benchmarks and fuzz harnesses are
# not looked at; they drive the platform layer directly.
cmake_minimum_required(VERSION 3.25)

if(NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DROOT=<checkout> -P CheckDesktopIncludes.cmake")
endif()

set(modules OrvaneKit OrvaneApp OrvaneSearch OrvaneSearchFeature OrvaneSpeechFeature OrvaneAgent OrvaneAgentFeature
    OrvaneAgentApp OrvaneSTT OrvaneMLX OrvaneMLXWiring OrvaneLocateAnything)
set(allowed "OrvaneApp/Backend/")
# What counts as a desktop header: the system's X11, xcb and Wayland headers,
# wayland-scanner's client headers, and the platform layer's desktop services:
# every folder of OrvanePlatform (one per desktop backend, and Wayland/) but
# the backend-neutral ones below, so a new backend's folder counts at once.
set(desktopHeader
    "^(X11/|xcb/|wayland-|xkbcommon/xkbcommon-x11)"
    "-client-protocol\\.h$")
set(neutralPlatformFolders Input PulseAudio ATSPI MiniLM Image SecretService Safetensors Tesseract DesktopEntries)

set(files "")
foreach(module IN LISTS modules)
  file(GLOB_RECURSE found RELATIVE "${ROOT}" "${ROOT}/${module}/*.h" "${ROOT}/${module}/*.cpp")
  list(APPEND files ${found})
endforeach()
list(SORT files)

set(problems "")
set(checked 0)
foreach(path IN LISTS files)
  string(FIND "${path}" "${allowed}" at)
  if(at EQUAL 0)
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  file(STRINGS "${ROOT}/${path}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
  foreach(line IN LISTS includes)
    if(NOT line MATCHES "#[ \t]*include[ \t]*[<\"]([^>\"]+)[>\"]")
      continue()
    endif()
    set(header "${CMAKE_MATCH_1}")
    if(header MATCHES "^OrvanePlatform/([^/]+)/")
      if(NOT CMAKE_MATCH_1 IN_LIST neutralPlatformFolders)
        list(APPEND problems "${path} includes ${header}")
      endif()
      continue()
    endif()
    foreach(pattern IN LISTS desktopHeader)
      if(header MATCHES "${pattern}")
        list(APPEND problems "${path} includes ${header}")
        break()
      endif()
    endforeach()
  endforeach()
endforeach()

if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "desktop headers outside OrvanePlatform and ${allowed}:\n  ${text}")
endif()
message(STATUS "desktop includes hold: ${checked} files outside OrvanePlatform and ${allowed}")
