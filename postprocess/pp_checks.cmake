# Fixed routines checked through pptool against a numpy model on the host.
tarvex_script_test(postprocess_fixed_oracle
  COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/fixed_oracle.py $<TARGET_FILE:pptool>)
tarvex_script_test(postprocess_anytoany_oracle
  COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/anytoany_oracle.py $<TARGET_FILE:pptool>)
add_executable(pptables_tool ${CMAKE_CURRENT_SOURCE_DIR}/tests/pptables_tool.cpp)
target_link_libraries(pptables_tool PRIVATE postprocess)
tarvex_script_test(postprocess_tables_oracle
  COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/tables_oracle.py $<TARGET_FILE:pptables_tool>)
# Encoder words against the cross binutils' disassembler.
add_executable(ezuenc_tool ${CMAKE_CURRENT_SOURCE_DIR}/tests/ezuenc_tool.cpp)
target_link_libraries(ezuenc_tool PRIVATE postprocess)
tarvex_script_test(postprocess_encoder_oracle
  COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/encoder_oracle.py $<TARGET_FILE:ezuenc_tool>)
set_tests_properties(postprocess_encoder_oracle PROPERTIES SKIP_RETURN_CODE 77)
# Unscaled generated routines (modes 2, 3 and the split of mode 256).
tarvex_script_test(postprocess_unscaled_oracle
  COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/unscaled_oracle.py $<TARGET_FILE:pptool>)
# Scaled generated routines: nearest and bilinear, modes 1, 2 and 3.
tarvex_script_test(postprocess_scaled_oracle
  COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/scaled_oracle.py $<TARGET_FILE:pptool>)
# Mode 256 end to end: the three routines together over odd and aligned sizes.
tarvex_script_test(postprocess_split_oracle
  COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/split_oracle.py $<TARGET_FILE:pptool>)
# Colour standards and ranges of the generated code against the closed forms.
tarvex_script_test(postprocess_colour_oracle
  COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/colour_oracle.py $<TARGET_FILE:pptool>)
# Bitmap edits through pptool edit against numpy models, guarded buffers.
tarvex_script_test(postprocess_mdedit_oracle
  COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/mdedit_oracle.py $<TARGET_FILE:pptool>)
# 2x2 block routines: error diffusion, exact doubling, dual multiplies.
tarvex_script_test(postprocess_block_oracle
  COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/block_oracle.py $<TARGET_FILE:pptool>)
# YUV to YUV through the adjustment table: range changes and brightness.
tarvex_script_test(postprocess_yuvrange_oracle
  COMMAND ${TARVEX_PYTHON} ${CMAKE_CURRENT_SOURCE_DIR}/tests/yuvrange_oracle.py $<TARGET_FILE:pptool>)
