# One precompiled header for all libraries and one for all test executables,
# each built once and reused: every area compiles with the flags and the
# definitions (fmt's, GoogleTest's) that the headers in them depend on.
if(TB_PCH)
  add_library(tb_pch STATIC ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
  target_link_libraries(tb_pch PUBLIC fmt::fmt nlohmann_json::nlohmann_json tl::expected)
  target_precompile_headers(tb_pch PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch.h)
  if(TB_TESTS)
    add_library(tb_pch_test STATIC ${CMAKE_SOURCE_DIR}/cmake/pch.cpp)
    target_link_libraries(tb_pch_test PUBLIC tb_pch GTest::gmock GTest::gtest)
    target_precompile_headers(tb_pch_test PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch_test.h)
  endif()
endif()

# tb_area(NAME [OWN_PCH] LINKS ...): one static library per folder, made of the
# folder's *.cpp files; its *_test.cpp files make one GoogleTest executable
# "<target>_test". The target is tb_<NAME>; includes are rooted at lib/ and
# app/. OWN_PCH: the area's flags differ from the shared precompiled header's
# (GTK's -pthread defines _REENTRANT), so it precompiles its own. SEPARATE:
# files kept out of the unity batches (their file-local names clash).
function(tb_area NAME)
  cmake_parse_arguments(A "OWN_PCH" "" "LINKS;TEST_LINKS;SEPARATE" ${ARGN})
  foreach(file IN LISTS A_SEPARATE)
    set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/${file} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(lib_sources ${sources})
  list(FILTER lib_sources EXCLUDE REGEX "_test\\.cpp$")
  set(test_sources ${sources})
  list(FILTER test_sources INCLUDE REGEX "_test\\.cpp$")
  set(target tb_${NAME})
  if(lib_sources)
    add_library(${target} STATIC ${lib_sources})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/lib ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${A_LINKS})
    if(TB_PCH AND A_OWN_PCH)
      target_precompile_headers(${target} PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch.h)
    elseif(TB_PCH)
      target_precompile_headers(${target} REUSE_FROM tb_pch)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR}/lib ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${A_LINKS})
  endif()
  if(TB_TESTS AND test_sources)
    add_executable(${target}_test ${test_sources})
    target_link_libraries(${target}_test PRIVATE ${target} ${A_TEST_LINKS} GTest::gmock GTest::gtest_main)
    if(TB_PCH AND A_OWN_PCH)
      target_precompile_headers(${target}_test PRIVATE ${CMAKE_SOURCE_DIR}/cmake/pch_test.h)
    elseif(TB_PCH)
      target_precompile_headers(${target}_test REUSE_FROM tb_pch_test)
    endif()
    list(LENGTH test_sources test_files)
    tb_add_test_shards(${target}_test ${test_files})
  endif()
endfunction()

# tb_add_test_shards(EXE FILES): registers EXE with CTest as shards of its
# tests (GoogleTest's own sharding), about one per four test files and at
# most sixteen. A sanitizer-built test process takes about a second to
# start, which over hundreds of single-test processes outweighed the tests.
function(tb_add_test_shards EXE FILES)
  math(EXPR shards "(${FILES} + 3) / 4")
  if(shards GREATER 16)
    set(shards 16)
  endif()
  math(EXPR last "${shards} - 1")
  foreach(index RANGE ${last})
    set(name ${EXE}.${index})
    add_test(NAME ${name} COMMAND ${EXE} --gtest_brief=1)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT
      "TB_SOURCE_DIR=${CMAKE_SOURCE_DIR};GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index}")
  endforeach()
endfunction()
