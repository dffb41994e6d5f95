# The command frame. trel_frame: what every subsystem may use (output, arguments, watchdog, exit
# gate). trel_cli: dispatch and the frame's own subcommands; it links every subsystem.
trel_library(trel_frame
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/output.cpp ${CMAKE_CURRENT_LIST_DIR}/args.cpp
          ${CMAKE_CURRENT_LIST_DIR}/watchdog.cpp ${CMAKE_CURRENT_LIST_DIR}/lines.cpp
  DEPS trel_globals trel_platform nlohmann_json::nlohmann_json ICU::uc)

trel_library(trel_cli
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dispatch.cpp ${CMAKE_CURRENT_LIST_DIR}/permissions/permissions.cpp
          ${CMAKE_CURRENT_LIST_DIR}/command_args.cpp
  DEPS trel_frame trel_startup trel_act trel_daemon trel_dump trel_observe trel_pixelrows trel_eyes trel_sources
    trel_voice trel_windows trel_backends trel_desk trel_locate trel_watch)

trel_test(trel_frame_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/output_test.cpp ${CMAKE_CURRENT_LIST_DIR}/args_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/command_args_test.cpp
  DEPS trel_cli)
