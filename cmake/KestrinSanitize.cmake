# Sanitizers for everything built here (preset asan), and libFuzzer's coverage instrumentation
# for the fuzz targets in fuzz/. Directory-wide, so that the test programs, the app library
# and the local stand-in are all checked.
option(KESTRIN_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(KESTRIN_FUZZ "Build the libFuzzer targets in fuzz/ (clang)" OFF)

if(KESTRIN_SANITIZE)
  # Undefined behaviour stops the program like a memory error does, so that no test passes
  # over it.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

if(KESTRIN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "The fuzz targets need clang's libFuzzer (configure with the asan preset)")
  endif()
  # clang 14 cannot place UBSan's function-type prologue in coroutines that also carry the
  # coverage tables ("Cannot represent a difference across sections"), so that one check is
  # left out of this build.
  add_compile_options(-fsanitize=fuzzer-no-link -fno-sanitize=function)
endif()
