# Helpers that turn each source folder into one library and one test program.
#
# qvt_layer(NAME DIR DEPS...): a static library NAME from DIR/*.cpp (tests
# excluded). A folder without sources yet becomes an interface library, so the
# layer graph stays complete while the engine grows.
set(QVT_LAYERS "" CACHE INTERNAL "")

function(qvt_layer name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  list(FILTER srcs EXCLUDE REGEX "_test\\.cpp$")
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARGN})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARGN})
  endif()
  set(QVT_LAYERS "${QVT_LAYERS};${name}|${dir}" CACHE INTERNAL "")
endfunction()

# One test program per layer folder, from DIR/*_test.cpp, plus the shared
# fixtures under testing/. Each test case is its own CTest test.
function(qvt_layer_tests)
  include(GoogleTest)
  file(GLOB fixture_srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/testing/*.cpp)
  if(fixture_srcs)
    add_library(qvt_testing STATIC ${fixture_srcs})
    target_include_directories(qvt_testing PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(qvt_testing PUBLIC GTest::gtest qvt_disk)
  else()
    add_library(qvt_testing INTERFACE)
    target_link_libraries(qvt_testing INTERFACE GTest::gtest)
  endif()
  foreach(entry ${QVT_LAYERS})
    if(entry STREQUAL "")
      continue()
    endif()
    string(REPLACE "|" ";" parts "${entry}")
    list(GET parts 0 lib)
    list(GET parts 1 dir)
    file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*_test.cpp)
    if(tests)
      string(REPLACE "/" "_" tname "${dir}")
      set(exe tests_${tname})
      add_executable(${exe} ${tests})
      target_link_libraries(${exe} PRIVATE ${lib} qvt_testing GTest::gmock GTest::gtest_main)
      gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST
                           WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
                           PROPERTIES TIMEOUT 600
                           ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/testing/lsan.supp")
    endif()
  endforeach()
endfunction()
