# One way to add a test binary:
#   kvx_add_test(name SOURCES a.cpp b.cpp LINK kvx_io ... [EMULATED_SHARDS n])
# Native builds register each binary with CTest directly; cross builds run it through
# CMAKE_CROSSCOMPILING_EMULATOR (wine64 for win64, qemu-i386 for linux32), which CTest applies
# by itself. Under qemu a program runs several times slower than natively: one given
# EMULATED_SHARDS runs there as that many CTest tests, each one GoogleTest shard of it, so
# ctest -j runs its parts side by side. Their COST makes ctest start them first even without
# timings of an earlier run.
function(kvx_add_test name)
  cmake_parse_arguments(ARG "" "EMULATED_SHARDS" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} kvx_test_support GTest::gtest_main)
  set(environment "KVX_FIXTURES=${KVX_FIXTURES_DIR}")
  if(ARG_EMULATED_SHARDS AND CMAKE_CROSSCOMPILING_EMULATOR AND NOT WIN32)
    math(EXPR last "${ARG_EMULATED_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${name}_${shard} COMMAND ${name})
      set_tests_properties(${name}_${shard} PROPERTIES COST ${ARG_EMULATED_SHARDS}
        ENVIRONMENT "${environment};GTEST_TOTAL_SHARDS=${ARG_EMULATED_SHARDS};GTEST_SHARD_INDEX=${shard}")
    endforeach()
    return()
  endif()
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
endfunction()
