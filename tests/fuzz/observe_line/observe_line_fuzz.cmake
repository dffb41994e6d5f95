# The observe server's line reader and request validation: a plain replay of the corpus in every
# build, and a libFuzzer binary when TREL_FUZZ is on (clang).
add_executable(trel_observe_line_replay ${CMAKE_CURRENT_LIST_DIR}/observe_line_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/tests/fuzz/daemon_request/replay_main.cpp)
target_link_libraries(trel_observe_line_replay PRIVATE trel_observe)
add_test(NAME observe_line_fuzz_replay
  COMMAND trel_observe_line_replay ${CMAKE_CURRENT_LIST_DIR}/corpus)

if(TREL_FUZZ)
  add_executable(trel_observe_line_fuzzer ${CMAKE_CURRENT_LIST_DIR}/observe_line_fuzz.cpp)
  target_compile_options(trel_observe_line_fuzzer PRIVATE -fsanitize=fuzzer)
  target_link_options(trel_observe_line_fuzzer PRIVATE -fsanitize=fuzzer)
  target_link_libraries(trel_observe_line_fuzzer PRIVATE trel_observe)
endif()
