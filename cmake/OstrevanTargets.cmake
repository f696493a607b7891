# Warnings are errors in the project's own builds (scripts/build and CI turn this on); a packager
# building with other compilers or flags gets the warnings without a failed build.
option(OSTREVAN_WERROR "Treat compiler warnings as errors" OFF)

# Warnings and the layering rules every target of our own follows.
function(ostrevan_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  # GCC 12 at -O2 and above reports overlapping copies inside libstdc++'s own string
  # concatenation ("text" + std::string): GCC bug 105651, fixed in GCC 13. The switch can go
  # with GCC 12.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-restrict)
  endif()
  if(OSTREVAN_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# Compiles a test target's sources a few at a time as one translation unit (CMake's unity build):
# each test source spends most of its compile parsing and instantiating GoogleTest and the headers
# it shares with its neighbours, and a batch does that once. What each file includes on its own is
# still checked, since scripts/lint parses every file alone. The files of a batch share one
# anonymous namespace: a helper name two of them define is a compile error, fixed by a clearer
# name or, for a file that must stay apart, its SKIP_UNITY_BUILD_INCLUSION property.
function(ostrevan_compile_together target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
endfunction()

# One helper registers every GoogleTest binary: discovered per case, with a timeout and labels so a
# tier can run alone (`ctest -L unit`, `ctest -L gui`, `ctest -L e2e`).
# SCREENS (WIDTHxHEIGHT...) runs every case once per screen size of the display rig, each named
# with the size as its suffix.
function(ostrevan_add_gtest name)
  cmake_parse_arguments(ARG "" "TIMEOUT;PROCESSORS" "SOURCES;LIBS;LABELS;SCREENS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 60)
  endif()
  # A test that brings up a display and a web engine counts as two, so `ctest -j` on a small
  # machine does not run more of them than it can serve.
  if(NOT ARG_PROCESSORS)
    if("gui" IN_LIST ARG_LABELS OR "e2e" IN_LIST ARG_LABELS)
      set(ARG_PROCESSORS 2)
    else()
      set(ARG_PROCESSORS 1)
    endif()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  ostrevan_warnings(${name})
  ostrevan_compile_together(${name})
  # One build target per tier (`unit_tests`, `gui_tests`), so a build directory that runs only
  # some tiers (the sanitizer builds) compiles only their binaries.
  foreach(label IN LISTS ARG_LABELS)
    if(NOT TARGET ${label}_tests)
      add_custom_target(${label}_tests)
    endif()
    add_dependencies(${label}_tests ${name})
  endforeach()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set(lists "")
  if(ARG_SCREENS)
    foreach(screen IN LISTS ARG_SCREENS)
      gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 30
        TEST_SUFFIX ".${screen}"
        TEST_LIST ${name}_${screen}_TESTS
        PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}" PROCESSORS ${ARG_PROCESSORS}
                   ENVIRONMENT "OSTREVAN_RIG_SCREEN=${screen}")
      list(APPEND lists ${name}_${screen}_TESTS)
    endforeach()
  else()
    gtest_discover_tests(${name}
      DISCOVERY_TIMEOUT 30
      PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "${ARG_LABELS}" PROCESSORS ${ARG_PROCESSORS})
    list(APPEND lists ${name}_TESTS)
  endif()
  # Each test also carries its binary's name as a label, so a build directory that compiles one
  # binary (the thread build) can run exactly that binary's tests. The discovery passes its
  # properties on as one flat list, so the labels are set by a file ctest reads after it.
  set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  file(WRITE ${label_file} "")
  foreach(list IN LISTS lists)
    file(APPEND ${label_file}
         "if(${list})\n"
         "  set_tests_properties(\${${list}} PROPERTIES LABELS \"${ARG_LABELS};${name}\")\n"
         "endif()\n")
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
endfunction()

# Embeds a text file (a page script) as a constexpr string_view in a generated header, so scripts
# stay real .js files and a change to one rebuilds what uses it.
function(ostrevan_embed_text input namespace name output)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DNAMESPACE=${namespace} -DNAME=${name}
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedText.cmake
    DEPENDS ${input} ${CMAKE_SOURCE_DIR}/cmake/EmbedText.cmake
    COMMENT "Embedding ${input}")
endfunction()
