# With Q7_PCH, the standard headers most of our sources include (and
# GoogleTest, for the test programs) are parsed once into a precompiled header
# that every target of ours reuses, instead of once per source file.
set(Q7_PCH_HEADERS <algorithm> <chrono> <cstdint> <filesystem> <functional> <map> <memory> <mutex>
    <optional> <sstream> <string> <string_view> <unordered_map> <variant> <vector>)

# q7_pch_holder(NAME [PROGRAMS] HEADERS ... [DEPS ...]): an object library
# with no code of its own whose precompiled header other targets take; with
# PROGRAMS compiled as the sources of programs are (-fPIE, where libraries have
# -fPIC), since a precompiled header serves only code compiled like it.
function(q7_pch_holder name)
  cmake_parse_arguments(ARG "PROGRAMS" "" "HEADERS;DEPS" ${ARGN})
  set(source ${CMAKE_BINARY_DIR}/${name}.cpp)
  if(NOT EXISTS ${source})
    file(WRITE ${source} "// The precompiled header's own source: nothing else.\n")
  endif()
  add_library(${name} OBJECT ${source})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  if(ARG_PROGRAMS)
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${name} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  endif()
  set(cxx_headers "")
  foreach(header ${ARG_HEADERS})
    list(APPEND cxx_headers "$<$<COMPILE_LANGUAGE:CXX>:${header}>")
  endforeach()
  target_precompile_headers(${name} PRIVATE ${cxx_headers})
endfunction()

# q7_pch_holders(): the holders of the shared precompiled headers, once
# GoogleTest is found.
function(q7_pch_holders)
  if(NOT Q7_PCH)
    return()
  endif()
  q7_pch_holder(q7_pch_library HEADERS ${Q7_PCH_HEADERS})
  q7_pch_holder(q7_pch_program PROGRAMS HEADERS ${Q7_PCH_HEADERS})
  if(Q7_BUILD_TESTS)
    q7_pch_holder(q7_pch_test PROGRAMS HEADERS ${Q7_PCH_HEADERS} <gtest/gtest.h> DEPS GTest::gtest)
  endif()
endfunction()

# q7_precompile(TARGET LIBRARY|PROGRAM|TEST): TARGET takes the shared
# precompiled header of its kind.
function(q7_precompile target kind)
  if(NOT Q7_PCH)
    return()
  endif()
  string(TOLOWER ${kind} kind)
  target_precompile_headers(${target} REUSE_FROM q7_pch_${kind})
endfunction()

# q7_library(NAME SOURCES ... [DEPS ...]): a static library of one subsystem.
function(q7_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  q7_precompile(${name} LIBRARY)
endfunction()

# q7_program(NAME SOURCES ... [DEPS ...]): a program in build/bin.
function(q7_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
  q7_precompile(${name} PROGRAM)
endfunction()

# q7_benchmark(NAME SOURCES ... [DEPS ...]): a benchmark program in build/bin,
# with the benchmarks' shared helpers (tests/support/bench). With the tests, a
# test checks that `NAME --help` prints its usage and exits 0 instead of
# running.
function(q7_benchmark name)
  q7_program(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE q7_bench_support)
  if(Q7_BUILD_TESTS)
    add_test(NAME ${name}_help COMMAND ${name} --help)
    # Ours name themselves, Google Benchmark's list its --benchmark_ options.
    set_tests_properties(${name}_help PROPERTIES PASS_REGULAR_EXPRESSION "usage: |q7-bench-|--benchmark_filter")
  endif()
endfunction()

# Test programs. Each links GoogleTest with our main and runs its cases under
# CTest one by one, in parallel. A program holds the tests of several source
# files (one program per subsystem, since each link of a sanitizer build is
# costly); its cases keep the name of their file's group (GROUP:Suite.Case)
# and that group's properties.

# q7_test_program(TARGET [DEPS ...]): an empty test program; q7_test_sources
# gives it its sources.
function(q7_test_program target)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  add_executable(${target})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} q7_test_support q7_test_main GTest::gtest GTest::gmock)
  q7_precompile(${target} TEST)
  # The folders each case is handed (tests/support/TestEnv.h); Q7_TESTDATA_DIR
  # is left to the caller's environment.
  set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR
      "${CMAKE_COMMAND};-E;env;Q7_BIN_DIR=${CMAKE_BINARY_DIR}/bin;Q7_SOURCE_DIR=${PROJECT_SOURCE_DIR};Q7_LIB_DIR=${CMAKE_BINARY_DIR}/lib")
  # CTest lists the program when it runs (cmake/Q7TestList.cmake); what it
  # needs is written once the whole tree is read, so that properties given
  # later still count.
  set(include ${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include})
  set_target_properties(${target} PROPERTIES Q7_TEST_INCLUDE ${include} Q7_TEST_WORKDIR ${CMAKE_CURRENT_BINARY_DIR})
  cmake_language(EVAL CODE
    "cmake_language(DEFER DIRECTORY \"${PROJECT_SOURCE_DIR}\" CALL q7_write_test_include ${target})")
endfunction()

# q7_test_sources(TARGET GROUP NAME SOURCES ... [SERIAL] [TIMEOUT SECONDS]
#                 [LABELS ...]): sources of a test program whose cases are
# named NAME:Suite.Case. SERIAL keeps them from running beside other tests
# (tests that need the whole machine, for example timing-sensitive ones).
# Without TIMEOUT a case has the build's one time limit (Q7_TEST_TIMEOUT, or
# ctest's --timeout). The file stems of one program are distinct.
function(q7_test_sources target)
  cmake_parse_arguments(ARG "SERIAL" "GROUP;TIMEOUT" "SOURCES;LABELS" ${ARGN})
  target_sources(${target} PRIVATE ${ARG_SOURCES})
  get_property(known GLOBAL PROPERTY Q7_TEST_GROUP_${ARG_GROUP} SET)
  if(known)
    message(FATAL_ERROR "test group ${ARG_GROUP} is given twice")
  endif()
  set_property(GLOBAL PROPERTY Q7_TEST_GROUP_${ARG_GROUP} ${target})
  set(props "")
  if(ARG_TIMEOUT)
    list(APPEND props TIMEOUT ${ARG_TIMEOUT})
  endif()
  if(ARG_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(ARG_LABELS)
    string(REPLACE ";" "\\;" labels "${ARG_LABELS}")
    list(APPEND props LABELS "${labels}")
  endif()
  set_property(TARGET ${target} PROPERTY Q7_TEST_PROPS_${ARG_GROUP} "${props}")
  foreach(source ${ARG_SOURCES})
    get_filename_component(stem ${source} NAME_WE)
    get_property(taken TARGET ${target} PROPERTY Q7_TEST_STEM_${stem} SET)
    if(taken)
      message(FATAL_ERROR "${target}: two test sources named ${stem}")
    endif()
    set_property(TARGET ${target} PROPERTY Q7_TEST_STEM_${stem} ${ARG_GROUP})
    set_property(TARGET ${target} APPEND PROPERTY Q7_TEST_STEMS ${stem})
  endforeach()
endfunction()

# q7_test_properties(GROUP PROPERTY VALUE ...): more test properties for the
# cases of one group, as set_tests_properties takes them (a list value in one
# argument, for example ENVIRONMENT "A=1;B=2").
function(q7_test_properties group)
  get_property(target GLOBAL PROPERTY Q7_TEST_GROUP_${group})
  if(NOT target)
    message(FATAL_ERROR "q7_test_properties: no test group ${group}")
  endif()
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE 1 ${last})
    string(REPLACE ";" "\\;" value "${ARGV${i}}")
    set_property(TARGET ${target} APPEND PROPERTY Q7_TEST_PROPS_${group} "${value}")
  endforeach()
endfunction()

# q7_test_cases_per_process(GROUP COUNT): at most COUNT cases of the group in
# one process, where the build's default (cmake/Q7TestList.cmake) would take
# a process of the group's slow cases past the time limit of one test on a
# busy machine.
function(q7_test_cases_per_process group count)
  get_property(target GLOBAL PROPERTY Q7_TEST_GROUP_${group})
  if(NOT target)
    message(FATAL_ERROR "q7_test_cases_per_process: no test group ${group}")
  endif()
  if(NOT count MATCHES "^[1-9][0-9]*$")
    message(FATAL_ERROR "q7_test_cases_per_process: ${count} is not a count of cases")
  endif()
  set_property(TARGET ${target} PROPERTY Q7_TEST_PER_PROCESS_${group} ${count})
endfunction()

# Writes what Q7TestList.cmake needs for one test program (called at the end
# of the configure step).
function(q7_write_test_include target)
  get_target_property(include ${target} Q7_TEST_INCLUDE)
  get_target_property(workdir ${target} Q7_TEST_WORKDIR)
  get_target_property(executor ${target} CROSSCOMPILING_EMULATOR)
  get_target_property(stems ${target} Q7_TEST_STEMS)
  string(CONCAT content "set(q7_program [==[$<TARGET_FILE:${target}>]==])\n"
              "set(q7_executor [==[${executor}]==])\n"
              "set(q7_workdir [==[${workdir}]==])\n"
              "set(q7_cache [==[${workdir}/${target}_tests.cmake]==])\n"
              "set(q7_config [==[${include}]==])\n")
  foreach(stem ${stems})
    get_target_property(group ${target} Q7_TEST_STEM_${stem})
    get_target_property(props ${target} Q7_TEST_PROPS_${group})
    get_target_property(per_process ${target} Q7_TEST_PER_PROCESS_${group})
    set(args "")
    foreach(prop IN LISTS props)
      string(APPEND args " [=[${prop}]=]")
    endforeach()
    string(APPEND content "set(q7_group_${stem} [==[${group}]==])\n"
                          "set(q7_props_${stem} [==[${args}]==])\n")
    if(per_process)
      string(APPEND content "set(q7_per_process_${stem} ${per_process})\n")
    endif()
  endforeach()
  string(APPEND content "include([==[${PROJECT_SOURCE_DIR}/cmake/Q7TestList.cmake]==])\n")
  file(GENERATE OUTPUT ${include} CONTENT "${content}")
endfunction()

# q7_test(NAME SOURCES ... [DEPS ...] [SERIAL] [TIMEOUT SECONDS] [LABELS ...]):
# a test program of its own whose cases are named NAME:Suite.Case.
function(q7_test name)
  if(NOT Q7_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  q7_test_program(${name} DEPS ${ARG_DEPS})
  set(options "")
  if(ARG_SERIAL)
    list(APPEND options SERIAL)
  endif()
  if(ARG_TIMEOUT)
    list(APPEND options TIMEOUT ${ARG_TIMEOUT})
  endif()
  if(ARG_LABELS)
    list(APPEND options LABELS ${ARG_LABELS})
  endif()
  q7_test_sources(${name} GROUP ${name} SOURCES ${ARG_SOURCES} ${options})
endfunction()

# q7_python_test(NAME SCRIPT [ARGS ...]): a test script run by Debian's own
# python3, which has the Debian python packages (canmatrix) that tests use.
function(q7_python_test name script)
  if(NOT Q7_BUILD_TESTS)
    return()
  endif()
  add_test(NAME ${name} COMMAND /usr/bin/python3 ${script} ${ARGN})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT
      "Q7_BIN_DIR=${CMAKE_BINARY_DIR}/bin;Q7_SOURCE_DIR=${PROJECT_SOURCE_DIR};Q7_LIB_DIR=${CMAKE_BINARY_DIR}/lib;Q7_TEST_BIN_DIR=${CMAKE_BINARY_DIR}/tests")
endfunction()

# q7_subsystem(NAME [PART_OF LIBRARY] [DEPS ...] [TEST_DEPS ...]): the library
# of one subsystem folder, made of every .cpp file directly in the folder, and
# its test program NAME_tests made of every tests/*Test.cpp of the folder,
# whose cases are named NAME_<file stem>:Suite.Case. Other .cpp files in
# tests/ are helpers (NAME_testhelpers) linked into the test program. With
# PART_OF, the folder's sources and DEPS go into LIBRARY, a library that
# several folders make together, and the test program links that.
function(q7_subsystem name)
  cmake_parse_arguments(ARG "" "PART_OF" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(name_lib ${name})
  if(ARG_PART_OF)
    target_sources(${ARG_PART_OF} PRIVATE ${sources})
    target_link_libraries(${ARG_PART_OF} PUBLIC ${ARG_DEPS})
    set(name_lib ${ARG_PART_OF})
  elseif(sources)
    q7_library(${name} SOURCES ${sources} DEPS ${ARG_DEPS})
  else()
    # A folder whose code is still to come.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  if(NOT Q7_BUILD_TESTS OR NOT IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    return()
  endif()
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*Test.cpp)
  file(GLOB helpers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  list(REMOVE_ITEM helpers ${tests} "")
  set(helper_lib "")
  if(helpers)
    add_library(${name}_testhelpers STATIC ${helpers})
    target_link_libraries(${name}_testhelpers PUBLIC ${name_lib} ${ARG_TEST_DEPS} q7_test_support GTest::gtest GTest::gmock)
    set(helper_lib ${name}_testhelpers)
  endif()
  if(NOT tests)
    return()
  endif()
  q7_test_program(${name}_tests DEPS ${name_lib} ${ARG_TEST_DEPS} ${helper_lib})
  foreach(test ${tests})
    get_filename_component(stem ${test} NAME_WE)
    q7_test_sources(${name}_tests GROUP ${name}_${stem} SOURCES ${test})
  endforeach()
endfunction()
