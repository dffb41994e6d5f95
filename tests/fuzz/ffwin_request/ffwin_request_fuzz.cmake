# The request parsing of `ffwin`: a plain replay of the corpus in every build, and a libFuzzer
# binary when TREL_FUZZ is on (clang).
add_executable(trel_ffwin_request_replay ${CMAKE_CURRENT_LIST_DIR}/ffwin_request_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/tests/fuzz/daemon_request/replay_main.cpp)
target_link_libraries(trel_ffwin_request_replay PRIVATE trel_windows)
add_test(NAME ffwin_request_fuzz_replay
  COMMAND trel_ffwin_request_replay ${CMAKE_CURRENT_LIST_DIR}/corpus)

if(TREL_FUZZ)
  add_executable(trel_ffwin_request_fuzzer ${CMAKE_CURRENT_LIST_DIR}/ffwin_request_fuzz.cpp)
  target_compile_options(trel_ffwin_request_fuzzer PRIVATE -fsanitize=fuzzer)
  target_link_options(trel_ffwin_request_fuzzer PRIVATE -fsanitize=fuzzer)
  target_link_libraries(trel_ffwin_request_fuzzer PRIVATE trel_windows)
endif()
