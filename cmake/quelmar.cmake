# Helpers shared by every folder's CMakeLists.txt.

# quelmar_library(<folder> [DEPS targets...] [SOURCES files...])
# Builds quelmar_<folder> from src/<folder>/*.cpp (or the SOURCES given).
# Headers are included as "<folder>/<module>.hpp".
function(quelmar_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS;SOURCES;PRIVATE_DEPS" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${folder}/*.cpp)
  endif()
  add_library(quelmar_${folder} STATIC ${sources})
  target_include_directories(quelmar_${folder} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(quelmar_${folder} PUBLIC ${ARG_DEPS} PRIVATE quelmar_warnings ${ARG_PRIVATE_DEPS})
endfunction()

# quelmar_test(<name> [SOURCES files...] [LIBS targets...] [LABELS labels...] [TIMEOUT s] [SERIAL])
# One GoogleTest program; each test case becomes one CTest test.
# Without SOURCES, every *.cpp of the calling folder is used.
function(quelmar_test name)
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT" "SOURCES;LIBS;LABELS" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  add_executable(${name} ${sources})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main quelmar_warnings)
  target_compile_definitions(${name} PRIVATE
    QUELMAR_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    QUELMAR_BINARY_DIR="${CMAKE_BINARY_DIR}"
    QUELMAR_FIXTURES_DIR="${CMAKE_SOURCE_DIR}/tests/fixtures")
  set(props TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    list(APPEND props LABELS "${ARG_LABELS}")
  endif()
  if(ARG_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES ${props})
endfunction()

# quelmar_bench(<name> SOURCES files... LIBS targets...)
function(quelmar_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark quelmar_warnings)
endfunction()

# quelmar_fuzz(<name> SOURCES files... LIBS targets...): a libFuzzer program (QUELMAR_FUZZ builds only).
function(quelmar_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} quelmar_warnings)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endfunction()
