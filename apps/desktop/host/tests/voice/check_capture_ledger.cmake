# Reads the capture comparison ledger written by the voice tests (one line per test: "compared",
# or "skipped" with its reason), prints how many were skipped and why, and fails when every
# comparison of the run was skipped: such a run judged nothing.
#   cmake -DLEDGER=<file> -P check_capture_ledger.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT DEFINED LEDGER)
  message(FATAL_ERROR "check_capture_ledger.cmake needs -DLEDGER=…")
endif()

set(lines "")
if(EXISTS "${LEDGER}")
  file(STRINGS "${LEDGER}" lines)
endif()
set(compared ${lines})
list(FILTER compared INCLUDE REGEX "^compared\t")
set(skipped ${lines})
list(FILTER skipped INCLUDE REGEX "^skipped\t")
list(LENGTH compared compared_count)
list(LENGTH skipped skipped_count)
math(EXPR total "${compared_count} + ${skipped_count}")

message("capture comparisons: ${compared_count} of ${total} compared, ${skipped_count} skipped")
foreach(line IN LISTS skipped)
  string(REGEX REPLACE "^skipped\t([^\t]*)\t(.*)$" "  skipped \\1: \\2" shown "${line}")
  message("${shown}")
endforeach()

if(skipped_count GREATER 0 AND compared_count EQUAL 0)
  message(FATAL_ERROR "every capture comparison was skipped: this run compared nothing")
endif()
