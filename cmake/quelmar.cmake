# Helpers shared by every folder's CMakeLists.txt.

# quelmar_library(<name> [FOLDER folder] [DEPS targets...] [SOURCES files...])
# Builds quelmar_<name> from src/<folder>/*.cpp (or the SOURCES given); the folder defaults to the name.
# A folder with panels has two: quelmar_<folder> (logic, no ImGui) and quelmar_<folder>_ui.
# Headers are included as "<folder>/<module>.hpp".
function(quelmar_library name)
  cmake_parse_arguments(ARG "" "FOLDER" "DEPS;SOURCES;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_FOLDER)
    set(ARG_FOLDER ${name})
  endif()
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${ARG_FOLDER}/*.cpp)
  endif()
  if(NOT sources)
    return()  # the folder's first module has not arrived yet
  endif()
  # Subsystem libraries that have no module yet are left out of the link.
  set(deps)
  foreach(dep IN LISTS ARG_DEPS)
    if(dep MATCHES "^quelmar_" AND NOT TARGET ${dep})
      continue()
    endif()
    list(APPEND deps ${dep})
  endforeach()
  add_library(quelmar_${name} STATIC ${sources})
  target_include_directories(quelmar_${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
  target_link_libraries(quelmar_${name} PUBLIC ${deps} PRIVATE quelmar_warnings ${ARG_PRIVATE_DEPS})
endfunction()

# quelmar_test(<name> [SOURCES files...] [LIBS targets...] [LABELS labels...] [TIMEOUT s]
#              [PROCESSORS n] [COST c] [SERIAL] [LOCK name])
# One GoogleTest program; each test case becomes one CTest test, run beside the others by ctest -j.
# Without SOURCES, every *.cpp of the calling folder is used. PROCESSORS: the cores one case keeps
# busy (a real window with its X server and peers), so ctest -j N runs fewer of them side by side.
# COST: cases with a higher cost start first when ctest has no timings of its own yet (a fresh build),
# so the long ones do not run alone at the end. SERIAL: the case runs alone (only for a case that
# needs the machine to itself). LOCK: cases holding the same lock run one at a time (one outside
# program that cannot run twice side by side), beside the other tests.
function(quelmar_test name)
  cmake_parse_arguments(ARG "SERIAL" "TIMEOUT;PROCESSORS;COST;LOCK" "SOURCES;LIBS;LABELS" ${ARGN})
  if(ARG_SOURCES)
    set(sources ${ARG_SOURCES})
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  endif()
  if(NOT sources)
    return()
  endif()
  foreach(lib IN LISTS ARG_LIBS)
    if(lib MATCHES "^quelmar_" AND NOT TARGET ${lib})
      return()  # the library under test is not built yet
    endif()
  endforeach()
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
  if(ARG_PROCESSORS)
    list(APPEND props PROCESSORS ${ARG_PROCESSORS})
  endif()
  if(ARG_COST)
    list(APPEND props COST ${ARG_COST})
  endif()
  if(ARG_SERIAL)
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  if(ARG_LOCK)
    list(APPEND props RESOURCE_LOCK ${ARG_LOCK})
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES ${props})
endfunction()

# quelmar_bench(<name> SOURCES files... LIBS targets...)
function(quelmar_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark quelmar_warnings)
endfunction()

# quelmar_fuzz(<name> SOURCES files... LIBS targets...): a libFuzzer program (QUELMAR_FUZZ builds only).
function(quelmar_fuzz name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/fuzz)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} quelmar_warnings)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY QUELMAR_FUZZ_TARGETS ${name})
endfunction()
