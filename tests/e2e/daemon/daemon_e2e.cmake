# The daemon as a process: the test harness, the process and wire support, and the process tests.
add_executable(trel-daemon-harness ${CMAKE_CURRENT_LIST_DIR}/daemon_harness.cpp)
target_link_libraries(trel-daemon-harness PRIVATE trel_daemon_scripted)

add_library(trel_daemon_e2e_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/daemon_process.cpp ${CMAKE_CURRENT_LIST_DIR}/daemon_load.cpp)
target_include_directories(trel_daemon_e2e_support PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(trel_daemon_e2e_support PUBLIC trel_test_support nlohmann_json::nlohmann_json
                      Threads::Threads)
target_compile_definitions(trel_daemon_e2e_support
  PUBLIC TREL_DAEMON_HARNESS="$<TARGET_FILE:trel-daemon-harness>")
add_dependencies(trel_daemon_e2e_support trel-daemon-harness)

trel_test(trel_daemon_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/daemon_process_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/daemon_load_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/daemon_lanes_test.cpp
  DEPS trel_daemon_e2e_support
  TIMEOUT 300)

include(${PROJECT_SOURCE_DIR}/tests/protocol/daemon/daemon_protocol.cmake)
