# motiontool paste on a synthetic scene and on bad input.
tarvex_script_test(motiontool_paste
  COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/paste_checks.py $<TARGET_FILE:motiontool>)
