# Sanitizer and fuzzing builds, applied to every target of the tree.
#
# MARKFORGE_SANITIZE is a -fsanitize= list such as "address,undefined" or
# "thread". Every finding ends the process (no recovery), so a sanitizer
# report fails the test that caused it.
#
# MARKFORGE_FUZZ builds the libFuzzer targets in fuzz/ (clang only). Every
# target then also carries the fuzzer's coverage instrumentation, so one build
# tree serves both the sanitized test suite and the fuzz targets; without an
# explicit MARKFORGE_SANITIZE it sanitizes for address and undefined behaviour.
set(MARKFORGE_SANITIZE "" CACHE STRING "Sanitizers for every target, as a -fsanitize= list (address,undefined or thread)")
option(MARKFORGE_FUZZ "Build the libFuzzer targets in fuzz/ (clang only)" OFF)

if(MARKFORGE_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "MARKFORGE_FUZZ needs clang for libFuzzer (configure with CXX=clang++-14)")
  endif()
  if(MARKFORGE_SANITIZE STREQUAL "")
    set(MARKFORGE_SANITIZE "address,undefined")
  endif()
  if(MARKFORGE_SANITIZE MATCHES "thread")
    message(FATAL_ERROR "MARKFORGE_FUZZ runs under address,undefined, not thread")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(NOT MARKFORGE_SANITIZE STREQUAL "")
  add_compile_options(-fsanitize=${MARKFORGE_SANITIZE} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${MARKFORGE_SANITIZE})
  # For the few tests that measure the shipped executable's memory, which a
  # sanitizer's shadow memory and quarantine would swamp.
  add_compile_definitions(MARKFORGE_SANITIZED=1)
  message(STATUS "markforge: sanitizers ${MARKFORGE_SANITIZE}")
endif()
