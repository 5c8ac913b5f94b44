# The camera app's library: the engine wrapper, the bridge's bitmap tools and
# the JNI bridge over the engine and the codec framework. Only JNI_OnLoad is
# exported.
add_library(fotrelbridge STATIC ${CMAKE_CURRENT_SOURCE_DIR}/jni/fotrelutil.cpp)
target_link_libraries(fotrelbridge PUBLIC bestshot codec)
tarvex_gtest(fotrelbridge_util_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/jni/tests/fotrelutil_test.cpp LIBS fotrelbridge)

# The wrapper, the library and their tests need the engine's driver API.
if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/fotrelapi.h)
  message(STATUS "bestshot: no engine driver yet, libtarvex_fotrel is not built")
  return()
endif()
target_sources(fotrelbridge PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/jni/cfotrel.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/jni/fotrelthumb.cpp)
# Each candidate's thumbnail with every heap allocation of the call failed
# in turn, and candidates that cannot give one.
tarvex_gtest(fotrelbridge_thumb_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/jni/tests/fotrelthumb_test.cpp LIBS fotrelbridge)
tarvex_gtest(fotrelbridge_cancel_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/jni/tests/cfotrel_cancel_test.cpp LIBS fotrelbridge)

add_library(tarvex_fotrel SHARED ${CMAKE_CURRENT_SOURCE_DIR}/jni/fotreljni.cpp)
target_link_libraries(tarvex_fotrel PRIVATE fotrelbridge mbridgejni jnigraphics)
# Template code of the standard library would otherwise be exported too.
target_link_options(tarvex_fotrel PRIVATE -Wl,--no-undefined
  -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/jni/fotrel.map)
set_target_properties(tarvex_fotrel PROPERTIES
  LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/jni/fotrel.map)

# What the library exports, read by the host's binutils.
tarvex_script_test(fotrelbridge_exports
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/jni/tests/exports_check.sh $<TARGET_FILE:tarvex_fotrel>)

# Through the ARM JVM: the class as the camera app loads it, driven by tests.
tarvex_java(fotreltest_java
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/jni/tests/java/tarvex/fotreltest/FotrelBridgeTest.java
          ${CMAKE_CURRENT_SOURCE_DIR}/jni/tests/java/tarvex/fotreltest/FotrelWarningTest.java
  CLASSPATH ${TARVEX_JAVA_android_java} ${TARVEX_JAVA_fotrel_java} ${TARVEX_JAVA_tarvex_testkit}
  DEPENDS android_java fotrel_java tarvex_testkit)
add_dependencies(fotreltest_java tarvex_fotrel)
# Bad calls from Java on the sample burst at half size (with bursts of
# frames too small to align after a composed one, and the warning read
# while another object runs), and tools/fotrel-run on a shared burst (also
# cut to odd sides, and made with an exposure ramp and with eleven faces
# for the burst warnings the app reads, there also read by two objects that
# ran on two threads at once) judged with djpeg and OpenCV;
# skipped (77) without the shared burst. Under the sanitizers every bad call
# still runs; the burst check's good runs take one bitmap per path class.
foreach(part calls burst odd warning)
  tarvex_script_test(fotrel_bridge_${part}
    COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/jni/tests/fotrel_check.py ${part})
  set_tests_properties(fotrel_bridge_${part} PROPERTIES SKIP_RETURN_CODE 77)
endforeach()
