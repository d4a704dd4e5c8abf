# Installs the build into a scratch prefix and checks that everything is there: the three
# programs, the library with its SONAME and links, the headers, the pkg-config file and the
# CMake package, the desktop files, the man pages and the completion; that no program keeps
# a run path into the build tree; and that the installed qbctl runs on the installed library.
# Run by CTest as
#   cmake -DBUILD=<build dir> -DPREFIX=<scratch dir> -P check_install.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND ${CMAKE_COMMAND} --install "${BUILD}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

# The library folder is lib/ or a multiarch one below it, as GNUInstallDirs chose.
file(GLOB_RECURSE found_libs RELATIVE "${PREFIX}" "${PREFIX}/lib*/libKvMidi32.so.1")
if(NOT found_libs)
  message(FATAL_ERROR "not installed: libKvMidi32.so.1")
endif()
list(GET found_libs 0 lib)
get_filename_component(libdir "${lib}" DIRECTORY)

set(app org.qbremote.QbRemote)
set(wanted
  bin/QbRemote bin/qbctl bin/qbunit
  ${libdir}/libKvMidi32.so.1.0.0 ${libdir}/libKvMidi32.so.1 ${libdir}/libKvMidi32.so
  include/kvmidi/KvMidi32.h include/kvmidi/KvMidiExtensions.h
  ${libdir}/pkgconfig/kvmidi32.pc
  ${libdir}/cmake/KvMidi32/KvMidi32Config.cmake ${libdir}/cmake/KvMidi32/KvMidi32ConfigVersion.cmake
  ${libdir}/cmake/KvMidi32/KvMidi32Targets.cmake
  share/applications/${app}.desktop share/metainfo/${app}.metainfo.xml
  share/icons/hicolor/scalable/apps/${app}.svg
  share/man/man1/QbRemote.1 share/man/man1/qbctl.1 share/man/man1/qbunit.1
  share/man/man3/KvMidi32.3
  share/bash-completion/completions/qbctl)
foreach(size 16 22 24 32 48 64 128 256)
  list(APPEND wanted share/icons/hicolor/${size}x${size}/apps/${app}.png)
endforeach()
foreach(file IN LISTS wanted)
  if(NOT EXISTS "${PREFIX}/${file}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# The links: the SONAME one for programs, the plain one for the linker.
foreach(link libKvMidi32.so.1:libKvMidi32.so.1.0.0 libKvMidi32.so:libKvMidi32.so.1)
  string(REPLACE ":" ";" pair "${link}")
  list(GET pair 0 name)
  list(GET pair 1 target)
  file(READ_SYMLINK "${PREFIX}/${libdir}/${name}" points)
  if(NOT points STREQUAL target)
    message(FATAL_ERROR "${name} points at \"${points}\", not ${target}")
  endif()
endforeach()
execute_process(COMMAND readelf -d "${PREFIX}/${libdir}/libKvMidi32.so.1.0.0" OUTPUT_VARIABLE dynamic)
if(NOT dynamic MATCHES "SONAME\\)[^\n]*\\[libKvMidi32\\.so\\.1\\]")
  message(FATAL_ERROR "libKvMidi32.so.1.0.0 has no SONAME libKvMidi32.so.1:\n${dynamic}")
endif()

# The installed files take the library from the system's paths: no run path at all.
foreach(file bin/QbRemote bin/qbctl bin/qbunit ${libdir}/libKvMidi32.so.1.0.0)
  execute_process(COMMAND readelf -d "${PREFIX}/${file}" OUTPUT_VARIABLE dynamic)
  if(dynamic MATCHES "R(UN)?PATH")
    message(FATAL_ERROR "${file} keeps a run path:\n${dynamic}")
  endif()
endforeach()

# The headers include each other as installed, not by the source tree's paths.
file(STRINGS "${PREFIX}/include/kvmidi/KvMidiExtensions.h" includes REGEX "#include \"")
if(includes MATCHES "portlib/")
  message(FATAL_ERROR "an installed header includes by a source tree path: ${includes}")
endif()

# The installed qbctl runs on the installed library (given as the system would find it).
execute_process(COMMAND ${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${PREFIX}/${libdir}"
                        "${PREFIX}/bin/qbctl" --version
                RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT result EQUAL 0 OR NOT out MATCHES "^qbctl ")
  message(FATAL_ERROR "installed qbctl --version: ${result}\n${out}${err}")
endif()
file(REMOVE_RECURSE "${PREFIX}")
