# Sanitizer and fuzzing builds. Each lives in a build directory of its own (see
# docs/architecture.md): the flags apply to every target, the dependencies' inline code included,
# so a report points at the first bad access whoever made it.
set(OSTREVAN_SANITIZE "" CACHE STRING
    "Sanitizers for every target, as -fsanitize takes them (address,undefined or thread)")
option(OSTREVAN_FUZZ "Build the libFuzzer targets of tests/fuzz instead of the tests (Clang)" OFF)

if(OSTREVAN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "OSTREVAN_FUZZ needs Clang (libFuzzer): configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  if(NOT OSTREVAN_SANITIZE)
    set(OSTREVAN_SANITIZE address,undefined CACHE STRING "" FORCE)
  endif()
  # Coverage feedback for the code under test; the fuzz executables add the fuzzer's main.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(OSTREVAN_SANITIZE)
  # -O1, as the sanitizers' own documentation advises, after the build type's -O2: fast enough to
  # run every tier, and it compiles in little more than half the time, which on a two-processor
  # machine is minutes of each full test run.
  # -g1 after the build type's -g: the line tables, inlined frames included, that a sanitizer's
  # stack trace is symbolised from, without the types and variables only a debugger reads, which
  # are a third of these builds' compile time. Debug one in a build of its own with -g.
  add_compile_options(-O1 -g1 -fsanitize=${OSTREVAN_SANITIZE} -fno-omit-frame-pointer
                      -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${OSTREVAN_SANITIZE})
  if(OSTREVAN_SANITIZE MATCHES "address")
    # With ASan's instrumentation GCC's flow analysis reports maybe-uninitialised values inside
    # libstdc++'s std::regex and std::function (GCC's manual warns of such false positives under
    # -fsanitize=address); they are not in our code and the sanitizer itself checks the real
    # thing at run time.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
      add_compile_options(-Wno-maybe-uninitialized)
    endif()
  endif()
  if(OSTREVAN_SANITIZE MATCHES "thread" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC warns that ThreadSanitizer cannot follow the fences inside Boost.Asio, which the async
    # runtime uses; the thread build runs the signed-download tests, which do not go through it.
    add_compile_options(-Wno-tsan)
  endif()
endif()
