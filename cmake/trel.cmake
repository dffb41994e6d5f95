# trel_library(NAME SOURCES ... DEPS ...): one static library per folder.
function(trel_library name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${L_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${L_DEPS})
endfunction()

# trel_test(NAME [SERIAL] SOURCES ... DEPS ...): a GoogleTest binary registered with CTest. Tests
# find the programs through TREL_BIN_DIR (one variable: a list here would be split into
# properties). SERIAL runs its tests alone: for tests that time what arrives in real time.
function(trel_test name)
  cmake_parse_arguments(T "SERIAL" "TIMEOUT" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  # Tesseract's OpenMP workers spin while they wait: with CTest running many tests at once, four
  # concurrent recognitions took 77 s instead of 3.5 s. One thread a recognition is plenty here.
  set(T_SERIAL_PROPERTY)
  if(T_SERIAL)
    set(T_SERIAL_PROPERTY RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 30 PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "TREL_BIN_DIR=${CMAKE_BINARY_DIR}/bin" ENVIRONMENT_MODIFICATION "OMP_THREAD_LIMIT=set:1"
    ${T_SERIAL_PROPERTY})
endfunction()

include(GoogleTest)

# trel_program_link(TARGET): how the optimised programs are linked, so that a benchmark's empty
# program can be linked the same way. The assistant starts one process per call: libstdc++ and
# libgcc are linked in, and the program is no position-independent executable (nothing to
# relocate at start).
function(trel_program_link target)
  if(TREL_STATIC)
    target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc -no-pie)
  endif()
endfunction()
