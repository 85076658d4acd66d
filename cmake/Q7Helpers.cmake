# q7_library(NAME SOURCES ... [DEPS ...]): a static library of one subsystem.
function(q7_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# q7_program(NAME SOURCES ... [DEPS ...]): a program in build/bin.
function(q7_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS})
endfunction()

# q7_benchmark(NAME SOURCES ... [DEPS ...]): a benchmark program in build/bin.
# With the tests, a test checks that `NAME --help` prints its usage and exits
# 0 instead of running.
function(q7_benchmark name)
  q7_program(${name} ${ARGN})
  if(Q7_BUILD_TESTS)
    add_test(NAME ${name}_help COMMAND ${name} --help)
    # Ours name themselves, Google Benchmark's list its --benchmark_ options.
    set_tests_properties(${name}_help PROPERTIES TIMEOUT 10 PASS_REGULAR_EXPRESSION "usage: |q7-bench-|--benchmark_filter")
  endif()
endfunction()

# q7_test(NAME SOURCES ... [DEPS ...] [SERIAL]): a GoogleTest program whose cases
# CTest runs one by one. SERIAL keeps its cases from running beside each other
# (tests that need the whole machine, for example timing-sensitive ones).
function(q7_test name)
  if(NOT Q7_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "SOURCES;DEPS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} q7_test_support q7_test_main GTest::gtest GTest::gmock)
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  # gtest_discover_tests splits list-valued PROPERTIES, so an ENVIRONMENT list
  # would keep only its first entry; the variables reach each case through
  # `cmake -E env` instead, which discovery and every run go through.
  # Q7_TESTDATA_DIR is left to the caller's environment.
  set_target_properties(${name} PROPERTIES CROSSCOMPILING_EMULATOR
      "${CMAKE_COMMAND};-E;env;Q7_BIN_DIR=${CMAKE_BINARY_DIR}/bin;Q7_SOURCE_DIR=${PROJECT_SOURCE_DIR};Q7_LIB_DIR=${CMAKE_BINARY_DIR}/lib")
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 TEST_PREFIX "${name}:"
                       PROPERTIES ${props})
endfunction()

# q7_python_test(NAME SCRIPT [ARGS ...]): a test script run by Debian's own
# python3, which has the Debian python packages (canmatrix) that tests use.
function(q7_python_test name script)
  if(NOT Q7_BUILD_TESTS)
    return()
  endif()
  add_test(NAME ${name} COMMAND /usr/bin/python3 ${script} ${ARGN})
  set_tests_properties(${name} PROPERTIES TIMEOUT 300 ENVIRONMENT
      "Q7_BIN_DIR=${CMAKE_BINARY_DIR}/bin;Q7_SOURCE_DIR=${PROJECT_SOURCE_DIR};Q7_LIB_DIR=${CMAKE_BINARY_DIR}/lib;Q7_TEST_BIN_DIR=${CMAKE_BINARY_DIR}/tests")
endfunction()

# q7_subsystem(NAME [DEPS ...]): the library of one subsystem folder, made of
# every .cpp file directly in the folder, and one test program per
# tests/*Test.cpp of the folder. Other .cpp files in tests/ are helpers linked
# into each of its test programs. Test programs are named NAME_<file stem>.
function(q7_subsystem name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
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
    target_link_libraries(${name}_testhelpers PUBLIC ${name} ${ARG_TEST_DEPS} q7_test_support GTest::gtest GTest::gmock)
    set(helper_lib ${name}_testhelpers)
  endif()
  foreach(test ${tests})
    get_filename_component(stem ${test} NAME_WE)
    q7_test(${name}_${stem} SOURCES ${test} DEPS ${name} ${ARG_TEST_DEPS} ${helper_lib})
  endforeach()
endfunction()
