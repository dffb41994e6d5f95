# Transcripts of the daemon's wire protocol over its real socket.
trel_test(trel_daemon_protocol_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/daemon_protocol_test.cpp
  DEPS trel_daemon_e2e_support)
