# Shared build rules: output directory, run paths, warnings, sanitizers, tests, version notes.

# Everything lands in one directory whose run paths point at itself, so the
# build tree works as an installation.
set(ZO_OUTPUT_DIR ${CMAKE_BINARY_DIR}/out)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${ZO_OUTPUT_DIR})
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${ZO_OUTPUT_DIR})
set(CMAKE_ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/archive)
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
set(CMAKE_BUILD_RPATH "$ORIGIN")
set(CMAKE_INSTALL_RPATH "$ORIGIN")

find_program(ZO_CCACHE ccache)
if(ZO_CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER ${ZO_CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${ZO_CCACHE})
endif()

if(ZO_SANITIZE)
  add_compile_options(-fsanitize=${ZO_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${ZO_SANITIZE})
endif()

# GCC 12 reports overlapping copies inside std::string's inlined operator+ and insert in optimised
# builds where there are none (GCC bug 105329, fixed in GCC 13). The debug builds keep the warning.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  add_compile_options("$<$<AND:$<COMPILE_LANGUAGE:CXX>,$<NOT:$<CONFIG:Debug>>>:-Wno-restrict>")
endif()

# The fuzz build (preset "fuzz"): clang, libFuzzer, and coverage on every target of ours, so that
# libFuzzer sees the edges of the libraries a fuzz target runs, not those of the target alone.
option(ZO_LIBFUZZER "Build fuzz targets with -fsanitize=fuzzer (clang)" OFF)
if(ZO_LIBFUZZER)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZO_LIBFUZZER needs clang for C and C++ (the preset \"fuzz\" uses clang-14)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
# Every fuzz target, in any build; "cmake --build --preset fuzz" builds this (and what it needs) only.
add_custom_target(fuzz_targets)

# Every shared library resolves all its symbols at its own link (-Wl,--no-undefined), so that one
# that does not state what it links against fails to link. Not in a clang build with sanitizers or
# coverage: clang links their run-time library into executables only, and a shared library takes
# those symbols from the program that loads it.
if(NOT (CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND (ZO_SANITIZE OR ZO_LIBFUZZER)))
  add_link_options("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,SHARED_LIBRARY>:LINKER:--no-undefined>")
endif()

# Warnings for our own targets; dependencies keep their own flags. C++ also warns of shadowed names,
# functions defined without a declaration, and polymorphic bases without a virtual destructor.
function(zo_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra
                         "$<$<COMPILE_LANGUAGE:CXX>:-Wshadow;-Wmissing-declarations;-Wnon-virtual-dtor>")
  if(ZO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# A static library compiled into the deliverables that use it, hidden by default.
function(zo_static_library target)
  add_library(${target} STATIC ${ARGN})
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                             C_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
  zo_warnings(${target})
endfunction()

# Each deliverable carries its four-part file version as an ELF note
# (".note.zo.version", owner "ZOV", type 1, four 32-bit words) that a
# loader reads from the file without running the library.
function(zo_version_note target version)
  string(REPLACE "." ";" parts "${version}")
  list(LENGTH parts n)
  while(n LESS 4)
    list(APPEND parts 0)
    math(EXPR n "${n} + 1")
  endwhile()
  list(GET parts 0 v0)
  list(GET parts 1 v1)
  list(GET parts 2 v2)
  list(GET parts 3 v3)
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_version_note.c)
  file(WRITE ${file}.in
"/* Generated: file version of ${target}. */
__asm__(\".pushsection .note.zo.version,\\\"a\\\",@note\\n\"
        \".balign 4\\n.long 4\\n.long 16\\n.long 1\\n.asciz \\\"ZOV\\\"\\n\"
        \".balign 4\\n.long ${v0}\\n.long ${v1}\\n.long ${v2}\\n.long ${v3}\\n\"
        \".popsection\\n\");
")
  configure_file(${file}.in ${file} COPYONLY)
  target_sources(${target} PRIVATE ${file})
endfunction()

# Test environment of programs that open GTK windows: fontconfig keeps its font data to the end of the
# process, which the leak checker would report; every other leak still fails the test.
set(ZO_WINDOW_TEST_LSAN "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/support/window_tests.lsan.supp")

# A GoogleTest program, run by ctest as one test under its labels.
#   zo_add_gtest(NAME name LABEL "label[;label...]" SOURCES ... LIBS ... [SERIAL])
function(zo_add_gtest)
  cmake_parse_arguments(T "SERIAL" "NAME" "LABEL;SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock zo_test_child)
  zo_warnings(${T_NAME})
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_color=no)
  zo_default_test_environment()
  set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABEL}" SKIP_RETURN_CODE 77
                       ENVIRONMENT "ZO_TEST_OUTPUT_DIR=${ZO_OUTPUT_DIR}")
  # SERIAL: a long end-to-end program (zo_end_to_end_test).
  if(T_SERIAL)
    zo_end_to_end_test(${T_NAME})
  endif()
endfunction()

# A long end-to-end test: few run at once among themselves (beside the others), they start first so
# that the longest do not come last, and they are labelled "end_to_end" so that a second run of the
# suite in another configuration can leave them out. Call it after the test's own
# set_tests_properties. Each is dealt to one of ZO_END_TO_END_LANES locks in turn: they share no
# namespace or port (each brings up its own lab), and the lanes bound the load they add together.
set(ZO_END_TO_END_LANES 3 CACHE STRING "How many end-to-end tests may run at once")
function(zo_end_to_end_test name)
  get_property(count GLOBAL PROPERTY ZO_END_TO_END_COUNT)
  if(NOT count)
    set(count 0)
  endif()
  math(EXPR lane "${count} % ${ZO_END_TO_END_LANES}")
  math(EXPR count "${count} + 1")
  set_property(GLOBAL PROPERTY ZO_END_TO_END_COUNT ${count})
  set_tests_properties(${name} PROPERTIES RESOURCE_LOCK zo_end_to_end_${lane} COST 1000)
  set_property(TEST ${name} APPEND PROPERTY LABELS end_to_end)
endfunction()

# A fuzz target (LLVMFuzzerTestOneInput). Here it runs as a test that replays its corpus and a
# bounded number of mutations; with ZO_LIBFUZZER (preset "fuzz") it builds as a libFuzzer binary for
# long runs, and its test is a short libFuzzer run from the corpus that must reach MIN_EDGES edges.
#   zo_add_fuzz(NAME name LABEL label SOURCES ... LIBS ... CORPUS dir [MUTATIONS n] [MIN_EDGES n])
function(zo_add_fuzz)
  cmake_parse_arguments(F "" "NAME;LABEL;CORPUS;MUTATIONS;MIN_EDGES" "SOURCES;LIBS" ${ARGN})
  if(NOT F_MUTATIONS)
    set(F_MUTATIONS 2000)
  endif()
  if(NOT F_MIN_EDGES)
    set(F_MIN_EDGES 50)  # a target whose libraries lack coverage shows a few dozen
  endif()
  if(ZO_LIBFUZZER)
    add_executable(${F_NAME} ${F_SOURCES})
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    add_test(NAME ${F_NAME}
             COMMAND bash ${PROJECT_SOURCE_DIR}/tests/fuzz/run_libfuzzer.sh $<TARGET_FILE:${F_NAME}> ${F_MIN_EDGES}
                     ${F_MUTATIONS} ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}.run ${F_CORPUS})
  else()
    add_executable(${F_NAME} ${F_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_driver.cpp)
    add_test(NAME ${F_NAME} COMMAND ${F_NAME} ${F_CORPUS} ${F_MUTATIONS})
  endif()
  set_tests_properties(${F_NAME} PROPERTIES LABELS "${F_LABEL};fuzz")
  zo_default_test_environment()
  add_dependencies(fuzz_targets ${F_NAME})
  target_include_directories(${F_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/tests/fuzz)
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  zo_warnings(${F_NAME})
endfunction()

# producerlink searches GenTL devices on every network interface of the machine. A test that does not
# name the driver libraries to skip keeps it out; tests of GenTL devices run in network namespaces of
# their own and set ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS themselves. Scheduled once per directory (by
# zo_add_gtest and zo_add_fuzz, or called directly), it runs when the directory's list file has ended.
function(_zo_apply_default_test_environment)
  get_directory_property(tests TESTS)
  foreach(test ${tests})
    get_test_property(${test} ENVIRONMENT environment)
    if(NOT environment MATCHES "ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS=")
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT "ZOORVANT_DUZUDAV_SKIP_DRIVER_LIBS=producerlink")
    endif()
  endforeach()
endfunction()
function(zo_default_test_environment)
  get_directory_property(scheduled ZO_DEFAULT_TEST_ENVIRONMENT)
  if(NOT scheduled)
    set_directory_properties(PROPERTIES ZO_DEFAULT_TEST_ENVIRONMENT ON)
    cmake_language(DEFER CALL _zo_apply_default_test_environment)
  endif()
endfunction()
