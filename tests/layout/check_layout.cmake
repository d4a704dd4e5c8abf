# Checks the house's layout rules over the source tree; run by CTest as
#   cmake -DROOT=<repository top> -P check_layout.cmake
#
# - Every project include is by path from the repository top ("config/ConfigRecord.h").
# - Each folder includes only the folders below it in the layering:
#     common < portlib, config < device < emulator < ui, cli; tests and bench may use any.
# - Outside the port library (and its own tests and benchmarks) only its public headers,
#   portlib/include/kvmidi/, are visible.
cmake_minimum_required(VERSION 3.25)

set(allowed_common "common")
set(allowed_portlib "common;portlib")
set(allowed_config "common;config")
set(allowed_device "common;config;device;portlib")
set(allowed_emulator "common;config;device;emulator;portlib")
set(allowed_ui "common;config;device;emulator;portlib;ui")
set(allowed_cli "common;config;device;emulator;portlib;cli")
set(allowed_tests "common;config;device;emulator;portlib;ui;cli;tests")
set(allowed_bench "common;config;device;emulator;portlib;ui;cli;tests;bench")

file(GLOB_RECURSE sources RELATIVE "${ROOT}"
  "${ROOT}/common/*" "${ROOT}/portlib/*" "${ROOT}/config/*" "${ROOT}/device/*"
  "${ROOT}/emulator/*" "${ROOT}/ui/*" "${ROOT}/cli/*" "${ROOT}/tests/*" "${ROOT}/bench/*")
list(FILTER sources INCLUDE REGEX "\\.(h|hpp|c|cpp)$")

set(problems "")
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" folder "${source}")
  file(STRINGS "${ROOT}/${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" included "${line}")
    if(NOT EXISTS "${ROOT}/${included}")
      string(APPEND problems "${source}: \"${included}\" is not a path from the repository top\n")
      continue()
    endif()
    string(REGEX MATCH "^[^/]+" target "${included}")
    if(NOT target IN_LIST allowed_${folder})
      string(APPEND problems "${source}: ${folder}/ may not include ${included}\n")
    endif()
    if(target STREQUAL "portlib" AND NOT included MATCHES "^portlib/include/kvmidi/"
       AND NOT source MATCHES "^(portlib|tests/portlib|bench/portlib)/")
      string(APPEND problems "${source}: ${included} is private to the port library\n")
    endif()
  endforeach()
endforeach()

# gtest_discover_tests (and qb_discover_tests, which passes them on) flattens a list given in
# its PROPERTIES: LABELS "a;b" would take the second label for a property's name and drop what
# follows (RUN_SERIAL, say). A program with two labels goes through qb_discover_jack_tests,
# which sets them after discovery.
file(GLOB_RECURSE listfiles RELATIVE "${ROOT}" "${ROOT}/tests/CMakeLists.txt"
  "${ROOT}/tests/*/CMakeLists.txt" "${ROOT}/bench/*/CMakeLists.txt")
foreach(listfile IN LISTS listfiles)
  file(READ "${ROOT}/${listfile}" text)
  string(REPLACE ";" "<semicolon>" text "${text}")  # kept whole through the list below
  string(REGEX MATCHALL "(gtest|qb)_discover_tests\\([^)]*\\)" calls "${text}")
  foreach(call IN LISTS calls)
    if(call MATCHES "PROPERTIES[^)]*LABELS[ \t\n]+\"[^\"]*<semicolon>")
      string(REGEX MATCH "[a-z]+_discover_tests\\([^ \t\n)]*" head "${call}")
      string(APPEND problems "${listfile}: ${head}: two labels in PROPERTIES are flattened\n")
    endif()
  endforeach()
endforeach()

list(LENGTH sources count)
if(problems)
  message(FATAL_ERROR "Layout rules broken:\n${problems}")
endif()
message(STATUS "Layout: ${count} files follow the include rules")
