# The request-line parser's fuzz target: a plain replay of the corpus in every build, and a
# libFuzzer binary when TREL_FUZZ is on (clang).

add_library(trel_daemon_request_fuzz_target OBJECT ${CMAKE_CURRENT_LIST_DIR}/daemon_request_fuzz.cpp)
target_link_libraries(trel_daemon_request_fuzz_target PUBLIC trel_daemon)

add_executable(trel_daemon_request_replay ${CMAKE_CURRENT_LIST_DIR}/replay_main.cpp)
target_link_libraries(trel_daemon_request_replay PRIVATE trel_daemon_request_fuzz_target trel_daemon)
add_test(NAME daemon_request_fuzz_replay
  COMMAND trel_daemon_request_replay ${CMAKE_CURRENT_LIST_DIR}/corpus)

if(TREL_FUZZ)
  add_executable(trel_daemon_request_fuzzer ${CMAKE_CURRENT_LIST_DIR}/daemon_request_fuzz.cpp)
  target_compile_options(trel_daemon_request_fuzzer PRIVATE -fsanitize=fuzzer)
  target_link_options(trel_daemon_request_fuzzer PRIVATE -fsanitize=fuzzer)
  target_link_libraries(trel_daemon_request_fuzzer PRIVATE trel_daemon)
endif()
