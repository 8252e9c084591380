# Script mode: writes OUT, the sorted names of every macro that CXX defines after PROBE (with the
# include directories INCLUDES), one C++ string literal a line, and DEPFILE, the headers read. Names
# that start with '_' are left out: the header generator never makes such a name.
execute_process(
  COMMAND ${CXX} -std=gnu++20 -dM -E -x c++ ${PROBE} ${INCLUDES} -MD -MF ${DEPFILE} -MT ${OUT}
  OUTPUT_VARIABLE defines
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The macro names could not be read from ${CXX}: ${errors}")
endif()
string(REGEX MATCHALL "#define [A-Za-z][A-Za-z0-9_]*" lines "${defines}")
set(names)
foreach(line IN LISTS lines)
  string(SUBSTRING "${line}" 8 -1 name)
  list(APPEND names "${name}")
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
list(LENGTH names count)
if(count LESS 100)
  message(FATAL_ERROR "Only ${count} macro names read from ${CXX}")
endif()
set(text "// Generated from the preprocessor's macros (macro_names.cmake); ${count} names.\n")
foreach(name IN LISTS names)
  string(APPEND text "\"${name}\",\n")
endforeach()
file(WRITE ${OUT}.tmp "${text}")
file(RENAME ${OUT}.tmp ${OUT})
