# The ledger check's verdicts on small ledgers: a run with no comparison left fails, any run that
# compared something passes, and the skips are counted and explained either way.
#   cmake -DCHECK=<check_capture_ledger.cmake> -DWORK_DIR=<dir> -P check_capture_ledger_test.cmake
cmake_minimum_required(VERSION 3.25)
set(k_cases
  "all_skipped|skipped\tA.x\toverran 1 time(s)\nskipped\tA.y\toverran 2 time(s)\n|fail|0 of 2 compared, 2 skipped"
  "some_skipped|compared\tA.x\nskipped\tA.y\toverran 1 time(s)\n|pass|1 of 2 compared, 1 skipped"
  "none_skipped|compared\tA.x\ncompared\tA.y\n|pass|2 of 2 compared, 0 skipped"
  "no_comparison_ran||pass|0 of 0 compared, 0 skipped")

set(failures 0)
foreach(case IN LISTS k_cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 name)
  list(GET fields 1 text)
  list(GET fields 2 verdict)
  list(GET fields 3 summary)
  set(ledger "${WORK_DIR}/ledger-${name}.tsv")
  file(WRITE "${ledger}" "${text}")
  execute_process(COMMAND ${CMAKE_COMMAND} -DLEDGER=${ledger} -P ${CHECK}
                  RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err)
  set(printed "${out}${err}")
  if((verdict STREQUAL "fail" AND code EQUAL 0) OR (verdict STREQUAL "pass" AND NOT code EQUAL 0))
    message(SEND_ERROR "${name}: expected the check to ${verdict}, it exited ${code}:\n${printed}")
    math(EXPR failures "${failures} + 1")
  endif()
  string(FIND "${printed}" "${summary}" at)
  if(at EQUAL -1)
    message(SEND_ERROR "${name}: the check did not print \"${summary}\":\n${printed}")
  endif()
  if(name STREQUAL "all_skipped")
    string(FIND "${printed}" "skipped A.y: overran 2 time(s)" at)
    if(at EQUAL -1)
      message(SEND_ERROR "${name}: the check did not name the skipped test and its reason:\n${printed}")
    endif()
  endif()
endforeach()
