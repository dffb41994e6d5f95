include_guard(GLOBAL)
# trel_fuzz_target(NAME SOURCE DEPS...): a fuzz target's plain replay of its corpus in every
# build (a CTest), and a libFuzzer binary when TREL_FUZZ is on (clang).

function(trel_fuzz_target name source)
  get_filename_component(dir ${source} DIRECTORY)
  add_executable(trel_${name}_replay ${source}
    ${PROJECT_SOURCE_DIR}/tests/fuzz/daemon_request/replay_main.cpp)
  target_link_libraries(trel_${name}_replay PRIVATE ${ARGN})
  add_test(NAME ${name}_fuzz_replay COMMAND trel_${name}_replay ${dir}/corpus)
  if(TREL_FUZZ)
    add_executable(trel_${name}_fuzzer ${source})
    target_compile_options(trel_${name}_fuzzer PRIVATE -fsanitize=fuzzer)
    target_link_options(trel_${name}_fuzzer PRIVATE -fsanitize=fuzzer)
    target_link_libraries(trel_${name}_fuzzer PRIVATE ${ARGN})
  endif()
endfunction()
