# The daemon program, its sensor simulation tests and unit tests. The daemon
# logs through the platform log stand-in of android/.
if(NOT TARGET log)
  message(STATUS "compassd: android/ not configured, daemon skipped")
  return()
endif()
file(GLOB compassd_daemon_srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/daemon/*.cpp)
list(REMOVE_ITEM compassd_daemon_srcs ${CMAKE_CURRENT_SOURCE_DIR}/daemon/main.cpp)
add_library(compassd_daemon STATIC ${compassd_daemon_srcs})
target_link_libraries(compassd_daemon PUBLIC compassd_lib log)

add_executable(compassd daemon/main.cpp)
target_link_libraries(compassd PRIVATE compassd_daemon)

file(GLOB compassd_daemon_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/daemon/tests/*_test.cpp)
foreach(t ${compassd_daemon_tests})
  get_filename_component(base ${t} NAME_WE)
  tarvex_gtest(compassd_daemon_${base} SOURCES ${t} LIBS compassd_daemon)
endforeach()

# Runs of the built daemon against the scripted sensor drivers.
file(GLOB compassd_sim_tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/daemon/tests/*_test.py)
foreach(t ${compassd_sim_tests})
  get_filename_component(base ${t} NAME_WE)
  tarvex_script_test(compassd_daemon_${base} COMMAND ${TARVEX_PYTHON} ${t})
endforeach()
