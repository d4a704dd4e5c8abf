# Runs desktop-file-validate on the desktop entry, appstreamcli on the AppStream metadata and
# man with warnings on each man page; any complaint fails. Run by CTest as
#   cmake -DROOT=<repository top> -P check_documents.cmake
cmake_minimum_required(VERSION 3.25)
set(app org.qbremote.QbRemote)
set(problems "")
function(check what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(what MATCHES "^man ")
    set(out "")  # the page itself
  endif()
  if(NOT result EQUAL 0 OR NOT err STREQUAL "")
    string(APPEND problems "${what} (${result}):\n${out}${err}\n")
    set(problems "${problems}" PARENT_SCOPE)
  endif()
endfunction()
check("desktop-file-validate" desktop-file-validate "${ROOT}/data/${app}.desktop")
# appstreamcli prints its verdict on stdout; its exit status tells errors and warnings.
check("appstreamcli validate" appstreamcli validate --no-net "${ROOT}/data/${app}.metainfo.xml")
foreach(page ui/QbRemote.1 cli/qbctl.1 emulator/qbunit.1 portlib/KvMidi32.3)
  check("man ${page}" ${CMAKE_COMMAND} -E env MANWIDTH=80 man --warnings -l "${ROOT}/${page}")
endforeach()
if(problems)
  message(FATAL_ERROR "${problems}")
endif()
