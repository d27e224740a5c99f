# Helpers every module uses, so a module's CMakeLists reads like a list of its files.

# g++ 12 reports std::string copies as out-of-bounds at -O2 (GCC bugs 105329, 105651);
# those checks give only false alarms on this compiler.
set(ZV_WARNINGS -Wall -Wextra -Werror -Wno-missing-field-initializers
    -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict)

# Two precompiled headers: the program's, built once with zv_core and reused by every
# module, and the tests' (the same and GoogleTest's own headers, which each test file would
# otherwise parse again: about two seconds a file), built once with zv_test_pch.
function(zv_use_pch target)
  if(NOT target STREQUAL "zv_core")
    target_precompile_headers(${target} REUSE_FROM zv_core)
  endif()
endfunction()
function(zv_use_test_pch target)
  if(NOT target STREQUAL "zv_test_pch")
    target_precompile_headers(${target} REUSE_FROM zv_test_pch)
  endif()
endfunction()

# zv_module(name SOURCES a.cpp ... DEPS zv_core ... [PUBLIC_DEPS ...])
function(zv_module name)
  cmake_parse_arguments(M "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(zv_${name} STATIC ${M_SOURCES})
  target_include_directories(zv_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(zv_${name} PRIVATE ${ZV_WARNINGS})
  target_link_libraries(zv_${name} PUBLIC ${M_DEPS} PRIVATE ${M_PRIVATE_DEPS})
  zv_use_pch(zv_${name})
endfunction()

# zv_test(name SOURCES a_test.cpp ... DEPS zv_x ...): one test executable per module.
function(zv_test name)
  cmake_parse_arguments(T "" "" "SOURCES;DEPS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_compile_options(${name} PRIVATE ${ZV_WARNINGS})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_options(${name} PRIVATE ${ZV_TEST_CODE_FLAGS})
  zv_use_test_pch(${name})
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 30
                       PROPERTIES TIMEOUT 120 ${T_PROPERTIES})
endfunction()
