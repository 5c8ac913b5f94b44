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

# Tests are listed by name, so that a missing file fails instead of vanishing.
foreach(base calibfile_test driverloop_test fieldcheck_test)
  tarvex_gtest(compassd_daemon_${base} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/daemon/tests/${base}.cpp
               LIBS compassd_daemon)
endforeach()

# Under the sanitizers the accuracy sweeps run a slice of their poses and
# runs (the scripts' SANITIZED); bad words, locks and refused files whole.
# Runs of the built daemon against the scripted sensor drivers.
foreach(base compass_e2e_test compass_firstminute_test compass_field_test driver_sim_test)
  tarvex_script_test(compassd_daemon_${base}
    COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/daemon/tests/${base}.py)
endforeach()
