# The local-source argument reader's fuzz target: stdin bytes through the object reader, the
# argument readers and the date forms. A plain replay of the corpus in every build, and a libFuzzer
# binary when TREL_FUZZ is on (clang).
option(TREL_FUZZ "Build the fuzz targets with libFuzzer (clang only)" OFF)

add_executable(trel_localsource_input_replay
  ${CMAKE_CURRENT_LIST_DIR}/localsource_input_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/tests/fuzz/daemon_request/replay_main.cpp)
target_link_libraries(trel_localsource_input_replay PRIVATE trel_sources)
add_test(NAME localsource_input_fuzz_replay
  COMMAND trel_localsource_input_replay ${CMAKE_CURRENT_LIST_DIR}/corpus)

if(TREL_FUZZ)
  add_executable(trel_localsource_input_fuzzer ${CMAKE_CURRENT_LIST_DIR}/localsource_input_fuzz.cpp)
  target_compile_options(trel_localsource_input_fuzzer PRIVATE -fsanitize=fuzzer)
  target_link_options(trel_localsource_input_fuzzer PRIVATE -fsanitize=fuzzer)
  target_link_libraries(trel_localsource_input_fuzzer PRIVATE trel_sources)
endif()
