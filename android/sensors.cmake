# Scripted magnetic-sensor and accelerometer drivers for compassd, preloaded
# into the unchanged daemon (tools/compassd-sim).
add_library(tarvex_sensors SHARED sensors/sensors.cpp)
target_link_libraries(tarvex_sensors PRIVATE ${CMAKE_DL_LIBS})
