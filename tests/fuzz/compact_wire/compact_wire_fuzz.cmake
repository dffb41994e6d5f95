# The compact wire's fuzz target: a plain replay of the corpus in every build, and a libFuzzer
# binary when TREL_FUZZ is on (clang).
add_executable(trel_compact_wire_replay ${CMAKE_CURRENT_LIST_DIR}/compact_wire_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/tests/fuzz/daemon_request/replay_main.cpp)
target_link_libraries(trel_compact_wire_replay PRIVATE trel_sim_world)
add_test(NAME compact_wire_fuzz_replay
  COMMAND trel_compact_wire_replay ${CMAKE_CURRENT_LIST_DIR}/corpus)

if(TREL_FUZZ)
  add_executable(trel_compact_wire_fuzzer ${CMAKE_CURRENT_LIST_DIR}/compact_wire_fuzz.cpp)
  target_compile_options(trel_compact_wire_fuzzer PRIVATE -fsanitize=fuzzer)
  target_link_options(trel_compact_wire_fuzzer PRIVATE -fsanitize=fuzzer)
  target_link_libraries(trel_compact_wire_fuzzer PRIVATE trel_sim_world)
endif()
