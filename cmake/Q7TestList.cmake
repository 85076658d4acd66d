# Read by CTest (through the include file q7_test_program writes): declares
# the cases of one GoogleTest program as tests. The program is listed once
# after each build (text and JSON in one run); a case belongs to the test
# source it is written in, whose group name and properties it takes. The
# cases of a group run a few to a process (GROUP, or GROUP.1, GROUP.2, ...
# where they take several): a sanitized test program takes a third of a
# second to start and to check for leaks at its end, more than most cases
# take to run. A disabled case is listed as a disabled test of its own
# (GROUP:Suite.Case). The include file sets:
#   q7_program     the test program
#   q7_executor    the command line it runs under (cmake -E env ...)
#   q7_workdir     the folder its cases run in
#   q7_cache       the generated file of add_test calls
#   q7_groups      the file stems of its sources
#   q7_group_STEM  the test name prefix of the cases written in STEM.cpp
#   q7_props_STEM  their test properties, as CMake arguments
#   q7_per_process_STEM  the most cases of STEM.cpp in one process, where
#                  q7_test_cases_per_process set it
#   q7_config      the include file itself

# Cases of one group run in one process, at the most, unless the group sets
# its own count: groups of slower cases (windows drawn under Xvfb, up to a
# minute a case on a busy machine) take fewer, to keep to the time limit of
# one test.
set(q7_cases_per_process 6)

# One argument of a generated call, quoted where CMake would read it apart.
function(q7_list_quote out value)
  if(value MATCHES "[^-./:a-zA-Z0-9_=]")
    set(value "[==[${value}]==]")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

function(q7_list_tests)
  execute_process(
    COMMAND ${q7_executor} "${q7_program}" --gtest_list_tests "--gtest_output=json:${q7_cache}.json"
    WORKING_DIRECTORY "${q7_workdir}"
    TIMEOUT 60
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0 OR NOT EXISTS "${q7_cache}.json")
    message(FATAL_ERROR "listing the tests of ${q7_program} failed (${result}):\n${listing}${errors}")
  endif()

  # The source file of each case: in the JSON a suite's "name" is followed by
  # its "testsuite" array, a case's "name" by its "file" (no token holds a
  # bracket, which would group list items).
  file(READ "${q7_cache}.json" json)
  file(REMOVE "${q7_cache}.json")
  string(REPLACE "\\/" "/" json "${json}")
  string(REGEX MATCHALL "\"(name|file)\": \"[^\"]*\"|\"testsuite\":" tokens "${json}")
  list(LENGTH tokens count)
  set(suite "")
  set(i 0)
  while(i LESS count)
    list(GET tokens ${i} token)
    math(EXPR i "${i} + 1")
    if(NOT token MATCHES "^\"name\": \"(.*)\"$" OR i EQUAL count)
      continue()
    endif()
    set(name "${CMAKE_MATCH_1}")
    list(GET tokens ${i} next)
    if(next MATCHES "^\"testsuite\"")
      set(suite "${name}")
    elseif(next MATCHES "^\"file\": \"(.*/)?([^/]*)\\.[A-Za-z+]*\"$")
      set("stem_of_${suite}.${name}" "${CMAKE_MATCH_2}")
    endif()
  endwhile()

  # The text listing gives the names CTest shows, as gtest_discover_tests
  # makes them: parameters printed after the case, DISABLED_ dropped.
  # Brackets would group list items: kept out of the way while splitting.
  string(REPLACE "[" "<q7osb>" listing "${listing}")
  string(REPLACE "]" "<q7csb>" listing "${listing}")
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(script "")
  foreach(line IN LISTS lines)
    if(line STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "^  ")
      string(REGEX REPLACE "\\.( *#.*)?$" "" suite "${line}")
      if(line MATCHES "#")
        string(REGEX REPLACE "/.*" "" pretty_suite "${line}")
        string(REGEX REPLACE ".*/[0-9]+[ .#]+TypeParam = (.*)" "\\1" type_param "${line}")
        set(type_suffix "<${type_param}>")
      else()
        set(pretty_suite "${suite}")
        set(type_suffix "")
      endif()
      string(REGEX REPLACE "^DISABLED_" "" pretty_suite "${pretty_suite}")
      continue()
    endif()
    string(STRIP "${line}" test)
    if(test MATCHES "#")
      string(REGEX REPLACE "/[0-9]+[ #]+GetParam\\(\\) = " "/" pretty_test "${test}")
    else()
      set(pretty_test "${test}")
    endif()
    string(REGEX REPLACE "^DISABLED_" "" pretty_test "${pretty_test}")
    string(REGEX REPLACE " +#.*" "" test "${test}")

    set(stem "${stem_of_${suite}.${test}}")
    if(stem AND DEFINED "q7_group_${stem}")
      set(group "${q7_group_${stem}}")
      set(props "${q7_props_${stem}}")
      set(per_process "${q7_per_process_${stem}}")
    else()
      # A case written outside the program's test sources (a shared helper)
      # has the build's defaults only.
      get_filename_component(group "${q7_program}" NAME)
      set(props "")
      set(per_process "")
    endif()
    if(suite MATCHES "^DISABLED_" OR test MATCHES "^DISABLED_")
      set(name "${group}:${pretty_suite}.${pretty_test}${type_suffix}")
      string(REPLACE "<q7osb>" "[" name "${name}")
      string(REPLACE "<q7csb>" "]" name "${name}")
      q7_list_quote(name "${name}")
      q7_list_quote(program "${q7_program}")
      q7_list_quote(workdir "${q7_workdir}")
      string(APPEND script "add_test(${name} ${program})\n"
             "set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY ${workdir} DISABLED TRUE)\n")
      continue()
    endif()
    if(NOT DEFINED "q7_cases_of_${group}")
      list(APPEND groups "${group}")
      set("q7_props_of_${group}" "${props}")
      if(per_process)
        set("q7_per_process_of_${group}" "${per_process}")
      else()
        set("q7_per_process_of_${group}" "${q7_cases_per_process}")
      endif()
    endif()
    list(APPEND "q7_cases_of_${group}" "${suite}.${test}")
  endforeach()

  q7_list_quote(workdir "${q7_workdir}")
  foreach(group IN LISTS groups)
    set(cases "${q7_cases_of_${group}}")
    set(per_process "${q7_per_process_of_${group}}")
    list(LENGTH cases count)
    math(EXPR processes "(${count} + ${per_process} - 1) / ${per_process}")
    foreach(part RANGE 1 ${processes})
      math(EXPR first "(${part} - 1) * ${per_process}")
      list(SUBLIST cases ${first} ${per_process} some)
      string(REPLACE ";" ":" filter "${some}")
      string(REPLACE "<q7osb>" "[" filter "${filter}")
      string(REPLACE "<q7csb>" "]" filter "${filter}")
      if(processes EQUAL 1)
        set(name "${group}")
      else()
        set(name "${group}.${part}")
      endif()
      q7_list_quote(name "${name}")
      set(command "")
      foreach(arg IN LISTS q7_executor ITEMS "${q7_program}" "--gtest_filter=${filter}")
        q7_list_quote(arg "${arg}")
        string(APPEND command " ${arg}")
      endforeach()
      string(APPEND script "add_test(${name}${command})\n"
             "set_tests_properties(${name} PROPERTIES WORKING_DIRECTORY ${workdir} ${q7_props_of_${group}})\n")
    endforeach()
  endforeach()
  file(WRITE "${q7_cache}" "${script}")
endfunction()

if(NOT EXISTS "${q7_program}")
  add_test("${q7_program}_NOT_BUILT" "${q7_program}_NOT_BUILT")
  return()
endif()
if(NOT EXISTS "${q7_cache}" OR "${q7_program}" IS_NEWER_THAN "${q7_cache}"
   OR "${q7_config}" IS_NEWER_THAN "${q7_cache}" OR "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${q7_cache}")
  q7_list_tests()
endif()
include("${q7_cache}")
