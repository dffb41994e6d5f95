# The daemon's input methods as a whole trel-ax daemon against trel-sim: requests on its socket,
# the events in the simulator's journal.
trel_test(trel_input_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/input_e2e_test.cpp
  DEPS trel_test_support trel_daemon_e2e_support nlohmann_json::nlohmann_json
  TIMEOUT 180)
add_dependencies(trel_input_e2e_test trel-ax trel-sim)
