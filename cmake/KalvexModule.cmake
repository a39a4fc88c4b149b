# kalvex_module(<name> [DEPS <targets>...] [SOLVE_TESTS <Suite.Test>...] [TEST_EXCLUDE <regex>])
#
# One library per subsystem folder: every *.cpp of the folder (recursively)
# goes into the static library kx_<name>, every *_test.cpp into the test
# program <name>_tests, whose tests CTest discovers one by one. The DEPS list
# is the layering: a folder names only the folders below it. SOLVE_TESTS are
# the slow end-to-end solves (gtest filter patterns): they get the CTest label
# "solve", so the unit-test stage can leave them to a stage of their own. TEST_EXCLUDE
# leaves out of the test program the test sources whose path matches (those of a
# subfolder with a test program of its own).

# A build that runs only some tests (ThreadSanitizer's) compiles only their sources: the
# cache variable KALVEX_TEST_SOURCES, a regular expression over the test sources' paths,
# keeps the matching ones (empty: every one).
set(KALVEX_TEST_SOURCES "" CACHE STRING
    "Regular expression: compile only the test sources whose path matches (empty: all)")

# kalvex_filter_test_sources(<list variable>): keeps what KALVEX_TEST_SOURCES matches.
function(kalvex_filter_test_sources var)
  if(KALVEX_TEST_SOURCES)
    set(kept ${${var}})
    list(FILTER kept INCLUDE REGEX "${KALVEX_TEST_SOURCES}")
    set(${var} ${kept} PARENT_SCOPE)
  endif()
endfunction()

# kalvex_test_program(<target>): the test bodies are compiled without optimisation in the
# debug (sanitizer) builds. Optimising them took most of those builds' time (a window test
# file 96 s against 28 s), while the tests spend their run in the libraries under test,
# which keep the build's own level.
function(kalvex_test_program target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:Debug>:-O0>)
endfunction()

function(kalvex_module name)
  cmake_parse_arguments(M "" "TEST_EXCLUDE" "DEPS;SOLVE_TESTS" ${ARGN})
  file(GLOB_RECURSE all_sources CONFIGURE_DEPENDS
       ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  set(lib_sources ${all_sources})
  set(test_sources ${all_sources})
  list(FILTER lib_sources EXCLUDE REGEX "_test\\.cpp$")
  list(FILTER test_sources INCLUDE REGEX "_test\\.cpp$")
  if(M_TEST_EXCLUDE)
    list(FILTER test_sources EXCLUDE REGEX "${M_TEST_EXCLUDE}")
  endif()
  kalvex_filter_test_sources(test_sources)

  if(lib_sources)
    add_library(kx_${name} STATIC ${lib_sources})
    target_include_directories(kx_${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(kx_${name} PUBLIC ${M_DEPS} Threads::Threads)
  else()
    add_library(kx_${name} INTERFACE)
    target_include_directories(kx_${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(kx_${name} INTERFACE ${M_DEPS} Threads::Threads)
  endif()

  if(BUILD_TESTING AND test_sources)
    add_executable(${name}_tests ${test_sources})
    kalvex_test_program(${name}_tests)
    target_link_libraries(${name}_tests PRIVATE kx_${name} GTest::gtest_main
                                                GTest::gmock)
    target_compile_definitions(${name}_tests PRIVATE
      KALVEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    set(discovery WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} DISCOVERY_TIMEOUT 120)
    if(M_SOLVE_TESTS)
      list(JOIN M_SOLVE_TESTS ":" solve_filter)
      gtest_discover_tests(${name}_tests ${discovery}
        TEST_FILTER "-${solve_filter}"
        PROPERTIES TIMEOUT 600)
      gtest_discover_tests(${name}_tests ${discovery}
        TEST_FILTER "${solve_filter}"
        PROPERTIES TIMEOUT 600 LABELS solve)
    else()
      gtest_discover_tests(${name}_tests ${discovery} PROPERTIES TIMEOUT 600)
    endif()
  endif()
endfunction()
