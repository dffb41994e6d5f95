# The pixelrows command's outside input (rectangle arguments, image files): a plain replay of the
# corpus in every build, and a libFuzzer binary when TREL_FUZZ is on (clang).
add_executable(trel_pixelrows_args_replay ${CMAKE_CURRENT_LIST_DIR}/pixelrows_args_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/tests/fuzz/daemon_request/replay_main.cpp)
target_link_libraries(trel_pixelrows_args_replay PRIVATE trel_pixelrows)
add_test(NAME pixelrows_args_fuzz_replay
  COMMAND trel_pixelrows_args_replay ${CMAKE_CURRENT_LIST_DIR}/corpus)

if(TREL_FUZZ)
  add_executable(trel_pixelrows_args_fuzzer ${CMAKE_CURRENT_LIST_DIR}/pixelrows_args_fuzz.cpp)
  target_compile_options(trel_pixelrows_args_fuzzer PRIVATE -fsanitize=fuzzer)
  target_link_options(trel_pixelrows_args_fuzzer PRIVATE -fsanitize=fuzzer)
  target_link_libraries(trel_pixelrows_args_fuzzer PRIVATE trel_pixelrows)
endif()
