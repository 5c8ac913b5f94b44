# libtarvex_vanimo: the Java bridge over the object-removal engine. Only
# JNI_OnLoad is exported; unused code of the static libraries is dropped and
# the link map shows what came from where (checked by a test).
add_library(tarvex_vanimo SHARED ${CMAKE_CURRENT_SOURCE_DIR}/jni/vanimojni.cpp)
target_link_libraries(tarvex_vanimo PRIVATE objremove mbridgejni codec jnigraphics log)
target_link_options(tarvex_vanimo PRIVATE -Wl,--exclude-libs,ALL -Wl,--gc-sections
                    -Wl,-Map=${CMAKE_CURRENT_BINARY_DIR}/tarvex_vanimo.map)

# The engine wrapper's test (a scene processed through CVanimo), beside the
# bridge as the bridge's other tests.
tarvex_gtest(objremove_vanimo_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/jni/tests/vanimo_test.cpp LIBS objremove)

tarvex_java(vanimo_java SOURCES ${CMAKE_SOURCE_DIR}/java/com/tarvex/vanimo/TarvexVanimo.java)
add_dependencies(vanimo_java tarvex_vanimo)
tarvex_java(vanimotest_java
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/jni/tests/java/tarvex/vanimotest/VanimoBridgeTest.java
  CLASSPATH ${TARVEX_JAVA_android_java} ${TARVEX_JAVA_tarvex_testkit} ${TARVEX_JAVA_vanimo_java}
  DEPENDS android_java tarvex_testkit vanimo_java)

# Exported and linked symbols of the library.
tarvex_script_test(objremove_vanimo_symbols
  COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/jni/tests/vanimo_symbols.py
          $<TARGET_FILE:tarvex_vanimo> ${CMAKE_CURRENT_BINARY_DIR}/tarvex_vanimo.map
          $<TARGET_FILE:bestshot>)
# The bridge through the ARM JVM on a shared burst; the host judges the JPEGs.
tarvex_script_test(objremove_vanimo_jvm
  COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/jni/tests/vanimo_check.py
          "${TARVEX_JAVA_android_java}:${TARVEX_JAVA_tarvex_testkit}:${TARVEX_JAVA_vanimo_java}:${TARVEX_JAVA_vanimotest_java}"
          "${CMAKE_BINARY_DIR}/android:${CMAKE_CURRENT_BINARY_DIR}")
set_tests_properties(objremove_vanimo_jvm PROPERTIES FAIL_REGULAR_EXPRESSION
                     "[1-9][0-9]* failed;WARNING in native method;FATAL ERROR" SKIP_RETURN_CODE 77)
