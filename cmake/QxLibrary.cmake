# Helpers that keep every folder's CMakeLists.txt a few lines long.

set(QX_WARNINGS -Wall -Wextra -Wno-missing-field-initializers)
if(QX_WERROR)
  list(APPEND QX_WARNINGS -Werror)
endif()

# qx_library(NAME SOURCES ... [DEPS ...])
# A library whose public include root is the repository root, so that headers are included as
# "support/uuid.h", "json/reader.h", ... Static, but shared in the sanitized build (QxSanitize.cmake).
function(qx_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} ${QX_LIBRARY_TYPE} ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${QX_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# qx_test(NAME SOURCES ... [DEPS ...] [LABELS ...])
# One GoogleTest executable; each TEST() becomes its own CTest test, labelled "unit" (besides LABELS)
# and built by the qx_unit_tests target. With LOCK, the program is one CTest test that never runs beside
# another test holding the same lock.
function(qx_test name)
  cmake_parse_arguments(ARG "" "LOCK" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QX_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  set(labels unit ${ARG_LABELS})
  if(ARG_LOCK)
    # One CTest test for the whole program: its tests run one after another, holding the lock.
    add_test(NAME ${name} COMMAND ${name} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name} PROPERTIES LABELS "${labels}" RESOURCE_LOCK ${ARG_LOCK})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${labels}")
  endif()
  add_dependencies(qx_unit_tests ${name})
  set_property(GLOBAL APPEND PROPERTY QX_UNIT_TEST_PROGRAMS "$<TARGET_FILE:${name}>")
  if(QX_SANITIZE)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/testing/sanitizers/defaults.cpp)
  endif()
endfunction()

# qx_fuzz_test(NAME DIR SOURCES ... [SEEDS folder] [HOSTILE script] [LIBS "-l..."])
# A libFuzzer target (the first source holds its entry point), built by clang inside json/fuzz/run.sh in the
# build folder DIR and run for a bounded time, labelled "fuzz". SEEDS and HOSTILE stand in for the JSON
# reader's seed folder and hostile-seed script; LIBS is added to the link.
function(qx_fuzz_test name)
  cmake_parse_arguments(ARG "" "DIR;SEEDS;HOSTILE;LIBS" "SOURCES" ${ARGN})
  add_test(NAME ${name}
    COMMAND ${CMAKE_SOURCE_DIR}/json/fuzz/run.sh ${CMAKE_CURRENT_BINARY_DIR}/${ARG_DIR} 20 ${ARG_SOURCES})
  set_tests_properties(${name} PROPERTIES LABELS fuzz TIMEOUT 600)
  set(environment "")
  if(ARG_SEEDS)
    list(APPEND environment "QX_FUZZ_SEEDS=${ARG_SEEDS}")
  endif()
  if(ARG_HOSTILE)
    list(APPEND environment "QX_FUZZ_HOSTILE=${ARG_HOSTILE}")
  endif()
  if(ARG_LIBS)
    list(APPEND environment "QX_FUZZ_LIBS=${ARG_LIBS}")
  endif()
  if(environment)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
  endif()
endfunction()

# unit_tests.txt in the build folder: every qx_test program's path, one a line, written once all folders
# are read. The sanitized run (scripts/test.sh) runs each, so a new program joins it by itself.
function(qx_write_unit_test_list)
  get_property(programs GLOBAL PROPERTY QX_UNIT_TEST_PROGRAMS)
  list(JOIN programs "\n" text)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/unit_tests.txt CONTENT "${text}\n")
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qx_write_unit_test_list)

# qx_quick_start(TARGET): for a program that is started often (the app, qx-invoke), linked before its other
# libraries. The C and C++ runtimes and libcrypto come first among the libraries it needs: the loader looks
# every symbol a library imports up through all of them in that order, and most are defined in these four,
# so each look-up ends early (a seventh of the loader's work at start). Left out of the sanitized build,
# whose runtime must come first.
function(qx_quick_start target)
  if(QX_SANITIZE)
    return()
  endif()
  target_link_libraries(${target} PRIVATE -Wl,--push-state,--no-as-needed -l:libc.so.6 -l:libstdc++.so.6
                                          -l:libm.so.6 -l:libgcc_s.so.1 -l:libcrypto.so.3 -Wl,--pop-state)
endfunction()
