# One way to add a test binary: kvx_add_test(name SOURCES a.cpp b.cpp LINK kvx_io ...)
# Native builds register each binary with CTest directly; cross builds run it through
# CMAKE_CROSSCOMPILING_EMULATOR (wine64 for win64), which CTest applies by itself.
function(kvx_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} kvx_test_support GTest::gtest_main)
  add_test(NAME ${name} COMMAND ${name})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "KVX_FIXTURES=${KVX_FIXTURES_DIR}")
endfunction()
